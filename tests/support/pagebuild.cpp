// SPDX-License-Identifier: Apache-2.0
#include "support/pagebuild.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "support/e2e.hpp"

namespace pagebuild {

using namespace vek;

// --- bytes -------------------------------------------------------------------

void put16(bytes_t& b, std::uint16_t v) {
    // Low byte first, whatever the host's byte order: 0x1234 becomes 34 12.
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
void put32(bytes_t& b, std::uint32_t v) {
    put16(b, std::uint16_t(v));
    put16(b, std::uint16_t(v >> 16));
}
bytes_t le16(std::uint16_t v) {
    bytes_t b;
    put16(b, v);
    return b;
}
bytes_t le32(std::uint32_t v) {
    bytes_t b;
    put32(b, v);
    return b;
}
bytes_t le_double(double v) {
    bytes_t b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}
bytes_t cat(std::initializer_list<bytes_t> parts) {
    bytes_t all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// --- pages -------------------------------------------------------------------

void set_u8(page& pg, std::size_t off, std::uint8_t v) { pg.bytes.at(off) = v; }
void set_u16(page& pg, std::size_t off, std::uint16_t v) { store_u16(std::span(pg.bytes), off, v); }
void set_u32(page& pg, std::size_t off, std::uint32_t v) { store_u32(std::span(pg.bytes), off, v); }
std::uint16_t get_u16(const page& pg, std::size_t off) { return load_u16(std::span(pg.bytes), off); }
std::uint32_t get_u32(const page& pg, std::size_t off) { return load_u32(std::span(pg.bytes), off); }
std::uint16_t slot(const page& pg, std::uint32_t s) { return slot_entry(pg.bytes, s); }
void set_slot(page& pg, std::uint32_t s, std::uint16_t v) { set_slot_entry(pg.bytes, s, v); }

// Without `with_tail` the tail keeps its old bytes, so header and tail can be made to disagree. On
// a page sealed with a checksum, pass false, or the LSN overwrites that tail.
void set_lsn(page& pg, const lsn_id& lsn, bool with_tail) {
    store(std::span(pg.bytes), o_pagelsn, lsn);
    if (with_tail) store(std::span(pg.bytes), tail_offset, lsn);
}

page new_page(const page_head& h, bool lsn_tail) {
    page pg;
    bps_header b{};
    b.begoff = page_begoff;
    b.datlen = page_datlen;
    b.revnum = revnum_standard;
    b.pagelsn = h.lsn;
    b.pagenumber = h.number;
    b.filetoken = h.token;
    b.filetype = h.filetype;
    b.flag = h.flag;
    b.signature = h.signature;
    pg.set_header(b);
    // The tail is made from the page bytes alone, so the header with its LSN has to be in place
    // first.
    if (lsn_tail) set_lsn_tail(pg.bytes);
    return pg;
}

// Call this after the last change to the page: a later patch is not carried into the tail.
void seal(page& pg, tail_form form) {
    if (form == tail_form::checksum)
        set_checksum_tail(pg.bytes);
    else
        set_lsn_tail(pg.bytes);
}

// A page's place in the file is its index in `pages`; the number in its header is not consulted.
void write_file(const std::string& path, const std::vector<page>& pages) {
    bytes_t all;
    for (const auto& pg : pages) all.insert(all.end(), pg.bytes.begin(), pg.bytes.end());
    vektest::write_bytes(path, all);
}

// --- data pages --------------------------------------------------------------

namespace {

// The least space the verifier counts for a record.
constexpr std::uint16_t counted_min_record = 14;

}  // namespace

// `low` starts at the block's end, 4020, so an empty page has 4020 bytes free and a free block
// pointer of 4019. The largest record size is set here once and add() leaves it alone.
data_page::data_page(const page_head& h, free_space r, bool lsn_tail) : page(new_page(h, lsn_tail)), rule(r) {
    if (rule == free_space::none) return;
    dms_pagehdr d{};
    d.tot_free_sp = psize;
    d.free_blk_ptr = psize - 1;
    if (rule == free_space::counted) d.max_rec_sz = psize - 2;
    set_data_page_header(bytes, d);
}

std::uint16_t data_page::slot_count() const { return data_page_header(bytes).slot_count; }

// Setting slot 3 on an empty page raises the count to 4 and leaves entries 0 to 2 as they were,
// zero on a new page. Neither `low` nor the free space figures change.
void data_page::set_slot(std::uint32_t s, std::uint16_t entry) {
    if (s + 1 > slot_count()) store_u16(std::span(bytes), o_slot_count, std::uint16_t(s + 1));
    set_slot_entry(bytes, s, entry);
}

std::uint16_t data_page::add(std::uint32_t s, const bytes_t& rec) {
    // The directory as it will be after this record; an existing slot does not make it longer.
    const std::uint32_t slots = std::max<std::uint32_t>(slot_count(), s + 1);
    // The directory grows up from block offset 0 by 2 bytes a slot while the records grow down
    // towards it. The size is compared first because the subtraction is unsigned and would wrap
    // for a record larger than `low`.
    if (rec.size() > low || low - rec.size() < 2 * slots) throw std::runtime_error("data page full");
    low = std::uint16_t(low - rec.size());
    std::copy(rec.begin(), rec.end(), bytes.begin() + std::ptrdiff_t(record_offset(low)));
    set_slot(s, low);
    if (rule == free_space::none) return low;
    // Read after set_slot, since the header written back below also holds the slot count; an
    // earlier copy would undo its growth.
    dms_pagehdr d = data_page_header(bytes);
    d.free_blk_ptr = std::uint16_t(low - 1);
    // A first record of 100 bytes moves `low` to 3920 and both rules give 3918. A second of 10
    // bytes moves it to 3910: `gap` gives 3910 - 4 = 3906, `counted` gives 3918 - 2 - 14 = 3902.
    // `counted` takes off one slot per call, which fits records that each get one new slot.
    if (rule == free_space::gap)
        d.tot_free_sp = std::uint16_t(low - 2 * d.slot_count);
    else
        d.tot_free_sp = std::uint16_t(d.tot_free_sp - 2 - std::max<std::size_t>(rec.size(), counted_min_record));
    set_data_page_header(bytes, d);
    return low;
}

// --- records -----------------------------------------------------------------

bytes_t record(std::uint8_t rec_type, const bytes_t& body) {
    bytes_t r{rec_type, 0};
    // The length counts the header as well as the body.
    put16(r, std::uint16_t(sizeof(dms_rechdr) + body.size()));
    r.insert(r.end(), body.begin(), body.end());
    return r;
}

// Positions count from the record's start, so with the defaults byte 5 is 0x45 and byte 26 wraps
// round to 0x40. A `len` shorter than the record header still gives a bare header.
bytes_t filler_record(std::uint8_t rec_type, std::uint16_t len, std::uint8_t base, std::size_t shift) {
    bytes_t body;
    for (std::size_t i = sizeof(dms_rechdr); i < len; ++i) body.push_back(std::uint8_t(base + (shift + i) % 26));
    return record(rec_type, body);
}

bytes_t pointer_record(std::uint32_t rid) { return record(rt_pointer, le32(rid)); }

bytes_t dfh_record(std::uint32_t page_count) {
    dms_dfh_rec r{};
    // The length field comes from a constant while the bytes returned are the whole structure, so
    // the two have to agree; the fields not set here stay zero.
    r.rec_hdr = {rt_control, 0, dfh_rec_length};
    r.page_count = page_count;
    bytes_t b(sizeof r);
    store(std::span(b), 0, r);
    return b;
}

bytes_t fscr_record(const std::vector<std::uint16_t>& entries) {
    dms_fscr r{};
    r.rec_hdr = {rt_control, 0, fscr_rec_length};
    // Entries past fscr_interval are dropped.
    for (std::size_t i = 0; i < entries.size() && i < fscr_interval; ++i) r.free_sp_ent[i] = entries[i];
    bytes_t b(sizeof r);
    store(std::span(b), 0, r);
    return b;
}

bytes_t tdir_record(std::uint8_t count, std::uint16_t metaflg, std::uint32_t metatok,
                    const std::vector<std::uint32_t>& recids) {
    dms_tdir_rec r{};
    r.rec_hdr = {rt_user, 0, tdir_rec_length};
    r.header = {0, count};
    r.metaflg = metaflg;
    r.metatok = metatok;
    // Unused places get the absent marker, not zero, and identifiers past the sixteenth are
    // dropped. `count` is stored as given, so it can differ from the number of identifiers.
    for (std::size_t t = 0; t < 16; ++t) r.recid[t] = t < recids.size() ? recids[t] : absent_table_rid;
    bytes_t b(sizeof r);
    store(std::span(b), 0, r);
    return b;
}

col_desc desc_of(const column& c) {
    col_desc d{c.type, {}, c.nullable};
    d.length.set_clen(c.clen);
    return d;
}

bytes_t description_body(const std::vector<column>& cols, std::uint8_t ttoken) {
    bytes_t b(tdesc_body::columns + sizeof(dms_tdesc_col) * cols.size(), 0);
    b[tdesc_body::ttoken] = ttoken;
    // The count is a single byte, so a description can name at most 255 columns.
    b[tdesc_body::numcols] = std::uint8_t(cols.size());
    for (std::size_t i = 0; i < cols.size(); ++i)
        store(std::span(b), tdesc_column_offset(i), dms_tdesc_col{desc_of(cols[i]), cols[i].offset});
    return b;
}

bytes_t tdesc_record(std::uint8_t ttoken, const std::vector<column>& cols) {
    return record(rt_user, description_body(cols, ttoken));
}

bytes_t row_body(std::uint8_t ttoken, const bytes_t& fixed, const bytes_t& var) {
    bytes_t body(row_layout::fixed, 0);
    body[row_layout::type] = body_data_record;
    body[row_layout::ttoken] = ttoken;
    // Only the fixed area's length is stored here; the variable area starts right behind it.
    store_u16(std::span(body), row_layout::fixlen, std::uint16_t(fixed.size()));
    body.insert(body.end(), fixed.begin(), fixed.end());
    body.insert(body.end(), var.begin(), var.end());
    return body;
}

bytes_t data_record(std::uint8_t ttoken, const bytes_t& fixed, const bytes_t& var, std::uint8_t rec_type) {
    return record(rec_type, row_body(ttoken, fixed, var));
}

// `vals` may be shorter than `cols`, which gives a row that stops before the last columns, but it
// must not be longer.
bytes_t row_body(const std::vector<column>& cols, const std::vector<value>& vals, std::uint8_t ttoken) {
    // Variable and long values lie in the variable area, after the fixed
    // area, which holds their offset (from the fixed area's start) and length.
    std::size_t fxlen = 0;
    // The size of the whole fixed area is needed before the first variable value is placed, since
    // offsets count past all of it. For a nullable two-byte column and a nullable variable one it
    // is 3 + 5 = 8, so the value "abc" gets offset 8 and length 3.
    for (std::size_t i = 0; i < vals.size(); ++i)
        fxlen += std::size_t(fixed_value_size(desc_of(cols[i]))) + (cols[i].nullable == col_nullable ? 1 : 0);
    bytes_t fixed, var;
    for (std::size_t i = 0; i < vals.size(); ++i) {
        const column& col = cols[i];
        const value& v = vals[i];
        // A null here has offset and length 0 and adds nothing to the variable area.
        if (is_variable_type(col.type) || is_long_type(col.type)) {
            put16(fixed, v.null ? 0 : std::uint16_t(fxlen + var.size()));
            put16(fixed, v.null ? 0 : std::uint16_t(v.bytes.size()));
            if (!v.null) var.insert(var.end(), v.bytes.begin(), v.bytes.end());
        } else {
            // A null of a fixed-size column still needs bytes of the column's full size; without
            // them the size check at the end throws.
            fixed.insert(fixed.end(), v.bytes.begin(), v.bytes.end());
        }
        // In a row the null indicator follows the value, unlike in a key.
        if (col.nullable == col_nullable) fixed.push_back(v.null ? 1 : 0);
    }
    if (fixed.size() != fxlen) throw std::logic_error("row_body: value sizes do not match the columns");
    return row_body(ttoken, fixed, var);
}

// --- index files -------------------------------------------------------------

bytes_t key_fixed(bytes_t value, bool nullable, bool null) {
    // The null indicator goes before the value: a nullable 5 from le16 becomes 00 05 00. `null`
    // has no effect on a part that is not nullable.
    if (nullable) value.insert(value.begin(), std::uint8_t(null ? 1 : 0));
    return value;
}

// The length byte comes first, then the null indicator, then the text: a nullable "ab" becomes 02
// 00 61 62. The length counts the text alone and is one byte, so the text may have at most 255
// bytes.
bytes_t key_var(const std::string& value, bool nullable, bool null) {
    bytes_t out{std::uint8_t(value.size())};
    if (nullable) out.push_back(null ? 1 : 0);
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

namespace {

// Every page of an index file carries the same token and, as LSN, a pattern
// holding the page number.
page index_page(std::uint32_t n) {
    // Only the low byte of the page number goes into the LSN, so pages 256 apart share a pattern.
    return new_page({n, 1, ft_index, lsn_id{{0x11, 0x22, 0x33, 0x44, std::uint8_t(n), 0x01}}});
}

}  // namespace

// Page 1 must exist before update_meta, which writes it as a leaf without records until an index
// is added.
indexfile::indexfile() : pages_(2) {
    pages_[0] = index_page(0);
    SQLI_FRPGMAP_HDR fh{};
    fh.hdr.length = sizeof(SQLI_FRPGMAP);
    store(std::span(pages_[0].bytes), idx_struct_offset, fh);
    update_meta();
}

void indexfile::write_node(std::uint32_t n, std::uint32_t root, std::uint8_t node_type,
                           const std::vector<keypart>* parts, std::uint32_t first_leaf, std::uint32_t nxt_leaf,
                           const std::vector<bytes_t>& records) {
    vek::page& pg = pages_.at(n);
    // The page is rebuilt from nothing, so patches made earlier through page() are lost. For page
    // 1 that happens with each add_index, so patch it after the last one.
    pg = index_page(n);
    const vek::bytes b(pg.bytes);
    SQLI_NODEHDR nh{};
    nh.set_index_token(root);
    nh.node_type = node_type;
    nh.nxt_leaf = nxt_leaf;
    nh.slot_count = std::uint16_t(records.size());
    store(b, idx_struct_offset, nh);
    // On a page without key parts the key directory takes the place of the root vector.
    std::size_t dir = rootvctr_offset;
    if (parts) {
        SQLI_ROOTVCTR rv{};
        rv.hdr.length = rootvctr_length(int(parts->size()));
        rv.minkey = 7;
        rv.first_leaf = first_leaf;
        rv.index_def.unique = 1;
        rv.index_def.numkeys = std::uint8_t(parts->size());
        // The structure has room for 16 key parts, while the count and length above follow
        // `parts`; pass no more than 16.
        for (std::size_t i = 0; i < parts->size() && i < 16; ++i) {
            auto& kp = rv.index_def.keyparts[i];
            kp.keyp.type = (*parts)[i].type;
            kp.keyp.length.set_clen((*parts)[i].clen);
            kp.keyp.nullable = (*parts)[i].nullable;
        }
        store(b, rootvctr_offset, rv);
        // The directory starts after the length the root vector declares, which depends on the
        // number of key parts. It is stored after the vector so that its bytes are the ones that
        // remain.
        dir += rv.hdr.length;
    }
    // The key directory, then the key records downwards from the end.
    SQLI_CKDIR cd{};
    cd.hdr.length = std::uint16_t(sizeof(SQLI_CKDIR) + 2 * records.size());
    cd.entries = std::uint16_t(records.size());
    store(b, dir, cd);
    // A byte offset in the page, not in the block as on a data page.
    std::size_t low = key_rec_end_limit;
    for (std::size_t k = 0; k < records.size(); ++k) {
        const std::size_t len = records[k].size() + sizeof(SQLI_RECHDR);
        low -= len;
        if (low < dir + cd.hdr.length) throw std::runtime_error("index page full");
        store_u16(b, low, std::uint16_t(len));
        std::copy(records[k].begin(), records[k].end(), pg.bytes.begin() + std::ptrdiff_t(low + sizeof(SQLI_RECHDR)));
        // Directory entry k names record k, so the entries keep the order given although the
        // records themselves lie in descending places.
        store_u16(b, dir + sizeof(SQLI_CKDIR) + 2 * k, std::uint16_t(low));
    }
    set_lsn_tail(b);
}

// The entries are stored in the order given, so they must already be in key order, and `per_leaf`
// must be at least 1 for the loop to advance. As the first index, 250 entries at 100 a leaf make
// root page 2 and leaves 3, 4 and 5 with 100, 100 and 50 records.
std::uint32_t indexfile::add_index(std::uint16_t iid, const std::vector<keypart>& parts,
                                   const std::vector<leaf_entry>& entries, std::size_t per_leaf) {
    std::vector<std::vector<bytes_t>> leaves;
    for (std::size_t i = 0; i < entries.size(); i += per_leaf) {
        leaves.emplace_back();
        for (std::size_t k = i; k < entries.size() && k < i + per_leaf; ++k)
            leaves.back().push_back(cat({entries[k].key, le32(entries[k].rid)}));
    }
    const std::uint32_t root = std::uint32_t(pages_.size());
    // An index without entries also comes here and gets a root leaf with no records.
    if (leaves.size() <= 1) {
        pages_.emplace_back();
        write_node(root, root, nt_root_leaf, &parts, 0, 0, leaves.empty() ? std::vector<bytes_t>{} : leaves[0]);
    } else {
        const std::uint32_t first = root + 1;
        // All pages are added first because write_node only fills pages that exist. Growing the
        // vector can move them, so a reference from page() must not be kept across add_index.
        pages_.resize(pages_.size() + 1 + leaves.size());
        // The root holds no key records of its own; it leads to the leaves through its first leaf
        // number.
        write_node(root, root, nt_root_bit, &parts, first, 0, {});
        for (std::uint32_t i = 0; i < leaves.size(); ++i) {
            // Zero ends the chain: leaves 3, 4 and 5 point to 4, 5 and 0. Page 0 is the free page
            // map, so it cannot be mistaken for a leaf.
            const std::uint32_t next = i + 1 < leaves.size() ? first + i + 1 : 0;
            write_node(first + i, root, nt_leaf_bit, nullptr, 0, next, leaves[i]);
        }
    }
    // The meta index's key: table token 1 and the index identifier.
    meta_.push_back({cat({le16(1), le16(iid)}), root});
    update_meta();
    return root;
}

// Writes the whole meta root again from `meta_`, in the order the indexes were added; add them by
// ascending identifier to keep its keys sorted. All records must fit on this one page, or
// write_node throws.
void indexfile::update_meta() {
    const std::vector<keypart> meta_parts{{ct_smallint, 2}, {ct_smallint, 2}};
    std::vector<bytes_t> recs;
    for (const auto& m : meta_) recs.push_back(cat({m.key, le32(m.rid)}));
    write_node(1, 1, nt_root_leaf, &meta_parts, 0, 0, recs);
}

void indexfile::write(const std::string& path) const { write_file(path, pages_); }

// --- the damaged-page list ---------------------------------------------------

bytes_t dep_image(const std::vector<std::uint32_t>& pages, std::uint32_t count) {
    bytes_t img(dep_bytes, 0);
    // The count can be made to disagree with the list, except for ~0u itself, which stands for the
    // real size.
    store_u32(std::span(img), 0, count == ~0u ? std::uint32_t(pages.size()) : count);
    // The count takes the first 4 bytes, so 127 numbers end exactly at 4 + 4 * 127 = 512. Further
    // pages are left out of the image but still counted by the default count.
    for (std::size_t i = 0; i < pages.size() && i < dep_max_pages; ++i) store_u32(std::span(img), 4 + 4 * i, pages[i]);
    return img;
}

void write_dep(const std::string& path, const std::vector<std::uint32_t>& pages, std::uint32_t count) {
    vektest::write_bytes(path, dep_image(pages, count));
}

std::vector<std::uint32_t> dep_values(const std::string& path) {
    const auto b = vektest::read_bytes(path);
    std::vector<std::uint32_t> v;
    // The first value returned is the count, not a page, so a full list of 512 bytes gives 128
    // values. Up to 3 odd bytes at the end are ignored.
    for (std::size_t i = 0; i + 4 <= b.size(); i += 4) v.push_back(load_u32(std::span(b), i));
    return v;
}

}  // namespace pagebuild
