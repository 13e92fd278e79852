#include "rebfiles.hpp"

#include <cstring>
#include <stdexcept>

#include "support/e2e.hpp"

namespace rebtest {

using namespace vek;

namespace {

void init_page(vek::page& pg, std::uint32_t n, std::uint16_t token, std::uint8_t filetype) {
    pg = {};
    bps_header h{};
    h.begoff = page_begoff;
    h.datlen = page_datlen;
    h.revnum = revnum_standard;
    h.pagelsn = lsn_id{{0x11, 0x22, 0x33, 0x44, std::uint8_t(n), 0x01}};
    h.pagenumber = n;
    h.filetoken = token;
    h.filetype = filetype;
    pg.set_header(h);
    set_lsn_tail(bytes(pg.bytes));
}

void set_count(vek::page& pg, std::uint16_t slots, std::uint16_t low) {
    auto dh = data_page_header(cbytes(pg.bytes));
    dh.slot_count = slots;
    dh.free_blk_ptr = std::uint16_t(low - 1);
    dh.tot_free_sp = std::uint16_t(low > 2 * slots ? low - 2 * slots : 0);
    set_data_page_header(bytes(pg.bytes), dh);
}

void put_record(vek::page& pg, std::uint32_t slot, std::uint16_t off, std::uint8_t type, std::uint16_t len) {
    store(bytes(pg.bytes), record_offset(off), dms_rechdr{type, 0, len});
    for (std::uint16_t i = 4; i < len; ++i) pg.bytes[record_offset(off) + i] = std::uint8_t(0x40 + i % 26);
    set_slot_entry(bytes(pg.bytes), slot, off);
}

void write_pages(const std::string& path, const std::vector<vek::page>& pages) {
    std::vector<std::uint8_t> all;
    for (const auto& p : pages) all.insert(all.end(), p.bytes.begin(), p.bytes.end());
    vektest::write_bytes(path, all);
}

}  // namespace

datafile::datafile(std::uint32_t n, std::uint32_t metatok, std::uint16_t token) : pages_(n), low_(n, psize) {
    for (std::uint32_t i = 0; i < n; ++i) {
        init_page(pages_[i], i, token, ft_data);
        set_count(pages_[i], 0, psize);
    }
    auto& p0 = pages_.at(0);
    put_record(p0, 0, dfh_block_offset, rt_control, dfh_rec_length);
    store_u32(bytes(p0.bytes), record_offset(dfh_block_offset) + 4, n);
    put_record(p0, 1, fscr0_block_offset, rt_control, fscr_rec_length);
    put_record(p0, 2, tdir_max_offset, rt_user, tdir_rec_length);
    dms_tdir_rec dir{};
    dir.rec_hdr = {rt_user, 0, tdir_rec_length};
    dir.header = {0, 1};
    dir.metaflg = 1;
    dir.metatok = metatok;
    dir.recid[0] = tdesc_rid0;
    for (int i = 1; i < 16; ++i) dir.recid[i] = absent_table_rid;
    store(bytes(p0.bytes), record_offset(tdir_max_offset), dir);
    const std::uint16_t desc = tdir_max_offset - 16;
    put_record(p0, 3, desc, rt_user, 16);
    low_[0] = desc;
    set_count(p0, 4, desc);
}

std::uint32_t datafile::add_record(std::uint32_t pg, std::uint8_t rec_type, std::uint16_t len) {
    auto& p = pages_.at(pg);
    const std::uint16_t slots = data_page_header(cbytes(p.bytes)).slot_count;
    const std::uint16_t off = std::uint16_t(low_[pg] - len);
    if (off < 2 * (slots + 1)) throw std::runtime_error("page full");
    put_record(p, slots, off, rec_type, len);
    low_[pg] = off;
    set_count(p, std::uint16_t(slots + 1), off);
    return make_rid(pg, slots);
}

std::uint32_t datafile::add_pointer(std::uint32_t pg, std::uint32_t target) {
    const std::uint32_t rid = add_record(pg, rt_pointer, pointer_rec_length);
    store_u32(bytes(pages_[pg].bytes), record_offset(slot_entry(cbytes(pages_[pg].bytes), rid_slot(rid))) + 4,
              target);
    return rid;
}

void datafile::discard(std::uint32_t rid) { set_slot(rid, slot_discarded); }

void datafile::set_slot(std::uint32_t rid, std::uint16_t entry) {
    set_slot_entry(bytes(pages_.at(rid_page(rid)).bytes), rid_slot(rid), entry);
}

void datafile::write(const std::string& path) const { write_pages(path, pages_); }

void write_dep(const std::string& path, const std::vector<std::uint32_t>& pages, std::uint32_t count_override) {
    std::vector<std::uint8_t> img(512, 0);
    store_u32(img.data(), count_override == ~0u ? std::uint32_t(pages.size()) : count_override);
    for (std::size_t i = 0; i < pages.size() && i < 127; ++i) store_u32(img.data() + 4 + 4 * i, pages[i]);
    vektest::write_bytes(path, img);
}

std::vector<std::uint8_t> key_fixed(std::vector<std::uint8_t> value, bool nullable, bool null) {
    if (nullable) value.insert(value.begin(), std::uint8_t(null ? 1 : 0));
    return value;
}

std::vector<std::uint8_t> key_var(const std::string& value, bool nullable, bool null) {
    std::vector<std::uint8_t> out{std::uint8_t(value.size())};
    if (nullable) out.push_back(null ? 1 : 0);
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

std::vector<std::uint8_t> le16(std::int16_t v) { return {std::uint8_t(v), std::uint8_t(std::uint16_t(v) >> 8)}; }
std::vector<std::uint8_t> le32(std::int32_t v) {
    std::vector<std::uint8_t> out(4);
    store_u32(out.data(), std::uint32_t(v));
    return out;
}
std::vector<std::uint8_t> le_double(double v) {
    std::vector<std::uint8_t> out(8);
    std::memcpy(out.data(), &v, 8);
    return out;
}
std::vector<std::uint8_t> cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

indexfile::indexfile() : pages_(2) {
    init_page(pages_[0], 0, 1, ft_index);
    SQLI_FRPGMAP_HDR fh{};
    fh.hdr.length = 4032;
    store(bytes(pages_[0].bytes), idx_struct_offset, fh);
    update_meta();
}

void indexfile::write_node(vek::page& pg, std::uint32_t root, std::uint8_t node_type,
                           const std::vector<keypart>* parts, std::uint32_t first_leaf, std::uint32_t nxt_leaf,
                           const std::vector<std::vector<std::uint8_t>>& records) {
    const std::uint32_t n = pg.header().pagenumber;
    init_page(pg, n, 1, ft_index);
    const bytes b(pg.bytes);
    SQLI_NODEHDR nh{};
    nh.set_index_token(root);
    nh.node_type = node_type;
    nh.nxt_leaf = nxt_leaf;
    nh.slot_count = std::uint16_t(records.size());
    store(b, idx_struct_offset, nh);
    std::size_t dir = rootvctr_offset;
    if (parts) {
        SQLI_ROOTVCTR rv{};
        rv.hdr.length = rootvctr_length(int(parts->size()));
        rv.minkey = 7;
        rv.first_leaf = first_leaf;
        rv.index_def.unique = 1;
        rv.index_def.numkeys = std::uint8_t(parts->size());
        for (std::size_t i = 0; i < parts->size() && i < 16; ++i) {
            auto& kp = rv.index_def.keyparts[i];
            kp.keyp.type = (*parts)[i].type;
            kp.keyp.length.set_clen((*parts)[i].clen);
            kp.keyp.nullable = (*parts)[i].nullable;
        }
        store(b, rootvctr_offset, rv);
        dir += rv.hdr.length;
    }
    SQLI_CKDIR cd{};
    cd.hdr.length = std::uint16_t(12 + 2 * records.size());
    cd.entries = std::uint16_t(records.size());
    store(b, dir, cd);
    std::size_t low = key_rec_end_limit;
    for (std::size_t k = 0; k < records.size(); ++k) {
        const std::size_t len = records[k].size() + 2;
        low -= len;
        if (low < dir + cd.hdr.length) throw std::runtime_error("index page full");
        store_u16(b, low, std::uint16_t(len));
        std::memcpy(pg.data() + low + 2, records[k].data(), records[k].size());
        store_u16(b, dir + 12 + 2 * k, std::uint16_t(low));
    }
    set_lsn_tail(b);
}

std::uint32_t indexfile::add_index(std::uint16_t iid, const std::vector<keypart>& parts,
                                   const std::vector<leaf_entry>& entries, std::size_t per_leaf) {
    std::vector<std::vector<std::vector<std::uint8_t>>> leaves;
    for (std::size_t i = 0; i < entries.size(); i += per_leaf) {
        leaves.emplace_back();
        for (std::size_t k = i; k < entries.size() && k < i + per_leaf; ++k)
            leaves.back().push_back(cat({entries[k].key, le32(std::int32_t(entries[k].rid))}));
    }
    const std::uint32_t root = std::uint32_t(pages_.size());
    if (leaves.size() <= 1) {
        pages_.emplace_back();
        init_page(pages_.back(), root, 1, ft_index);
        write_node(pages_.back(), root, nt_root_leaf, &parts, 0, 0, leaves.empty() ? decltype(leaves)::value_type{}
                                                                                   : leaves[0]);
    } else {
        const std::uint32_t first = root + 1;
        pages_.resize(pages_.size() + 1 + leaves.size());
        for (std::uint32_t i = 0; i <= leaves.size(); ++i) init_page(pages_[root + i], root + i, 1, ft_index);
        write_node(pages_[root], root, nt_root_bit, &parts, first, 0, {});
        for (std::uint32_t i = 0; i < leaves.size(); ++i) {
            const std::uint32_t next = i + 1 < leaves.size() ? first + i + 1 : 0;
            write_node(pages_[first + i], root, nt_leaf_bit, nullptr, 0, next, leaves[i]);
        }
    }
    meta_.push_back({cat({le16(1), le16(std::int16_t(iid))}), root});
    update_meta();
    return root;
}

void indexfile::update_meta() {
    const std::vector<keypart> meta_parts{{ct_smallint, 2}, {ct_smallint, 2}};
    std::vector<std::vector<std::uint8_t>> recs;
    for (const auto& m : meta_) recs.push_back(cat({m.key, le32(std::int32_t(m.rid))}));
    init_page(pages_[1], 1, 1, ft_index);
    write_node(pages_[1], 1, nt_root_leaf, &meta_parts, 0, 0, recs);
}

void indexfile::write(const std::string& path) const { write_pages(path, pages_); }

}  // namespace rebtest
