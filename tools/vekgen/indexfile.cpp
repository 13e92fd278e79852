// SPDX-License-Identifier: Apache-2.0
#include "indexfile.hpp"

#include <cstring>

namespace vekgen {
namespace {

constexpr std::uint8_t nt_root = 1, nt_interior = 2, nt_leaf = 4;
// What a page has left for the root vector, the directory's 2 byte offsets and the key records.
constexpr std::size_t node_space = vek::page_datlen - sizeof(vek::SQLI_NODEHDR) - sizeof(vek::SQLI_CKDIR);  // 3997

// A key record: its length, the key values, then 4 bytes (the row's
// identifier in a leaf, the child's page in an interior node).
void key_record(const std::uint8_t* key, std::size_t klen, std::uint32_t tail, std::vector<std::uint8_t>& r) {
    // The length covers itself and the 4 byte tail, so a key of 4 bytes gives a record of 10 and
    // an empty key one of 6. Code that needs the key length back subtracts 6.
    r.resize(2 + klen + 4);
    vek::store_u16(r.data(), std::uint16_t(r.size()));
    if (klen) std::memmove(r.data() + 2, key, klen);
    vek::store_u32(r.data() + 2 + klen, tail);
}

}  // namespace

index_builder::index_builder(const options& o, const schema& s, page_file& f, results& res)
    : o_(o), s_(s), f_(f), res_(res) {
    // Without a key no table index is built, so page 2 is not set aside and the meta index is the
    // last page before the maps are added.
    if (s_.key.empty()) last_ = meta_root_page;
    std::uint32_t mn = 0, mx = 0;
    for (int k : s_.key) {
        const vek::key_part_shape part = vek::key_part_shape_of(s_.cols[std::size_t(k)].desc);
        mn += part.min_bytes();
        mx += part.max_bytes();
    }
    // The shortest possible record: the smallest key plus the 6 bytes key_record adds. key_len_
    // becomes 0 when the longest key exceeds vek::max_key_len.
    minkey_ = std::uint16_t(mn + 6);
    key_len_ = std::uint16_t(mx <= vek::max_key_len ? mx : 0);
}

void index_builder::root_vector(vek::SQLI_ROOTVCTR& rv, std::uint16_t& len) const {
    rv = {};
    len = vek::rootvctr_length(int(s_.key.size()));
    rv.hdr.length = len;
    rv.minkey = minkey_;
    rv.key_len = key_len_;
    rv.first_leaf = first_leaf_ ? first_leaf_ : index_root_page;
    rv.index_def.unique = 1;
    rv.index_def.numkeys = std::uint8_t(s_.key.size());
    for (std::size_t i = 0; i < s_.key.size(); ++i) {
        auto& kp = rv.index_def.keyparts[i];
        kp.keyptid = std::uint8_t(s_.key[i] + 1);
        kp.keyp = s_.cols[std::size_t(s_.key[i])].desc;
        kp.order = 0;
    }
}

// Room for a root vector is held back in every node, because which node ends up as the root is
// known only in finish. Adding an 11th record of 10 bytes needs 2 * 11 + 100 + 10 = 132 bytes.
bool index_builder::fits(const node& n, std::size_t len) const {
    const std::size_t rv = vek::rootvctr_length(int(s_.key.size()));
    return 2 * (n.starts.size() + 1) + n.buf.size() + len <= node_space - rv;
}

std::uint32_t index_builder::alloc() {
    std::uint32_t n = ++last_;
    // One step is enough, as two map pages are never neighbours.
    if (vek::is_fpm_page(n)) n = ++last_;
    return n;
}

void index_builder::layout(vek::page& pg, const node& n, bool dummy,
                           const vek::SQLI_ROOTVCTR* rv, std::uint16_t rvlen, std::uint32_t itoken,
                           std::uint8_t type, std::uint16_t level, std::uint32_t nxt) {
    pg = vek::page{};
    std::size_t pos = vek::rootvctr_offset;
    if (rv) {
        std::memcpy(pg.data() + pos, rv, rvlen);
        pos += rvlen;
    }
    vek::SQLI_CKDIR dir{};
    const auto entries = std::uint16_t(n.starts.size());
    dir.hdr.length = std::uint16_t(sizeof dir + 2 * entries);
    dir.entries = entries;
    dir.dummy_hi_key = dummy ? 1 : 0;
    vek::store(std::span(pg.bytes), pos, dir);
    // The node's `starts` count from the beginning of `buf`; adding `first` turns them into page
    // offsets. `first` depends on the number of entries and on the root vector, so it is settled
    // only now.
    const std::size_t first = pos + dir.hdr.length, sum = n.buf.size();
    for (std::size_t i = 0; i < n.starts.size(); ++i)
        vek::store_u16(pg.bytes, pos + sizeof dir + 2 * i, std::uint16_t(first + n.starts[i]));
    if (sum) std::memcpy(pg.data() + first, n.buf.data(), sum);
    const std::size_t at = first + sum;
    vek::SQLI_NODEHDR nh{};
    nh.slot_count = entries;
    nh.tot_free_sp = std::uint16_t(vek::page_datlen - sizeof nh - (rv ? rvlen : 0) - dir.hdr.length - sum);
    nh.free_sp_ptr = std::uint16_t(at < vek::key_rec_end_limit ? at : 0);
    nh.set_index_token(itoken);
    nh.node_type = type;
    nh.tree_lvl = level;
    nh.nxt_leaf = (type & vek::nt_leaf_bit) ? nxt : 0;
    vek::store(std::span(pg.bytes), vek::idx_struct_offset, nh);
}

std::int16_t index_builder::write_node(node& n, std::size_t level, bool root, std::uint32_t nxt, std::string& err) {
    vek::page pg;
    // A root goes to its fixed page whatever number the node holds, so the index can be found
    // without knowing how many levels it grew.
    std::uint32_t no = root ? index_root_page : n.no;
    std::uint8_t type = root ? (level == 0 ? vek::nt_root_leaf : nt_root) : (level == 0 ? nt_leaf : nt_interior);
    if (root) {
        vek::SQLI_ROOTVCTR rv;
        std::uint16_t rvlen;
        root_vector(rv, rvlen);
        layout(pg, n, n.dummy, &rv, rvlen, index_root_page, type, std::uint16_t(level), nxt);
    } else {
        layout(pg, n, n.dummy, nullptr, 0, index_root_page, type, std::uint16_t(level), nxt);
    }
    seal_page(pg, no, vek::ft_index, o_);
    ++n.flushed;
    return f_.write_page(no, pg, err);
}

// Adds a record to the open node of a level. A full node is written first and its separator pushed
// one level up, which may fill that node in turn. With the first leaf full, it gets page 3, the
// next leaf is promised page 4, and the separator opens level 1.
std::int16_t index_builder::push(std::size_t level, const std::uint8_t* rec, std::size_t len, std::string& err) {
    if (levels_.size() <= level) levels_.resize(level + 1);
    if (!fits(levels_[level], len)) {
        node& n = levels_[level];
        std::uint32_t nxt = 0;
        if (n.no == 0) n.no = alloc();
        if (level == 0) {
            if (n.flushed == 0) first_leaf_ = n.no;
            // A leaf stores its successor's number, so that page is allocated before this one is
            // written. Interior nodes are not chained and get a number only when written.
            nxt = alloc();
        }
        if (auto rc = write_node(n, level, false, nxt, err)) return rc;
        // The separator: the node's highest key and its page.
        std::vector<std::uint8_t> sep;
        // Copied out before `buf` is cleared, since `last` points into it.
        const std::uint8_t* last = n.buf.data() + n.starts.back();
        key_record(last + 2, vek::load_u16(last) - 6u, n.no, sep);
        n.buf.clear();
        n.starts.clear();
        n.no = nxt;
        n.dummy = false;
        if (auto rc = push(level + 1, sep.data(), sep.size(), err)) return rc;
    }
    // Looked up afresh: the recursive push may have resized levels_, leaving the earlier reference
    // dangling.
    node& n = levels_[level];
    n.starts.push_back(std::uint32_t(n.buf.size()));
    n.buf.insert(n.buf.end(), rec, rec + len);
    return st_ok;
}

std::int16_t index_builder::add(const std::vector<std::uint8_t>& key, std::uint32_t rid, std::string& err) {
    key_record(key.data(), key.size(), rid, rec_);
    return push(0, rec_.data(), rec_.size(), err);
}

// Closes the levels from the leaves up. A level that is not the top is written and pushes its
// separator, which can itself add a level, so the size of levels_ is read again on each pass. The
// top node becomes the root; without rows that is an empty root leaf.
std::int16_t index_builder::finish(std::string& err) {
    if (!s_.key.empty()) {
        if (levels_.empty()) levels_.resize(1);
        for (std::size_t level = 0;; ++level) {
            node& n = levels_[level];
            if (level + 1 == levels_.size() && n.flushed == 0) {
                if (level == 0) first_leaf_ = index_root_page;
                if (auto rc = write_node(n, level, true, 0, err)) return rc;
                res_.index_levels = std::uint32_t(level + 1);
                break;
            }
            if (n.no == 0) n.no = alloc();
            if (level == 0 && n.flushed == 0) first_leaf_ = n.no;
            if (auto rc = write_node(n, level, false, 0, err)) return rc;
            std::vector<std::uint8_t> sep;
            if (o_.dummy_high_key) {
                // An empty key takes the place of the highest one, giving a record of 6 bytes.
                key_record(nullptr, 0, n.no, sep);
            } else {
                const std::uint8_t* last = n.buf.data() + n.starts.back();
                key_record(last + 2, vek::load_u16(last) - 6u, n.no, sep);
            }
            if (auto rc = push(level + 1, sep.data(), sep.size(), err)) return rc;
            // Set after the push, because the push may write out a full node, and the flag belongs
            // to the node that now holds the dummy record.
            levels_[level + 1].dummy = o_.dummy_high_key;
        }
        res_.index_root = index_root_page;
        res_.rv_minkey = minkey_;
        res_.first_leaf = first_leaf_;
    }

    // The meta index: one root leaf listing the unique index.
    {
        vek::SQLI_ROOTVCTR rv{};
        const std::uint16_t rvlen = vek::rootvctr_length(2);
        rv.hdr.length = rvlen;
        // Two smallint parts of 2 bytes make a 4 byte key, plus the 6 bytes of key_record.
        rv.minkey = 10;
        rv.key_len = 4;
        rv.first_leaf = meta_root_page;
        rv.index_def.unique = 1;
        rv.index_def.numkeys = 2;
        for (int i = 0; i < 2; ++i) {
            auto& kp = rv.index_def.keyparts[i];
            kp.keyptid = std::uint8_t(i + 1);
            kp.keyp.type = vek::ct_smallint;
            kp.keyp.length.set_clen(2);
            kp.keyp.nullable = vek::col_not_nullable;
        }
        node meta;
        if (!s_.key.empty()) {
            // The first part is 0, the second the index identifier with its low byte first; the
            // record's tail names the index's root page. Without a key the leaf stays empty.
            std::uint8_t key[4] = {0, 0, std::uint8_t(unique_index_id), std::uint8_t(unique_index_id >> 8)};
            key_record(key, 4, index_root_page, meta.buf);
            meta.starts.push_back(0);
        }
        vek::page pg;
        layout(pg, meta, false, &rv, rvlen, meta_root_page, vek::nt_root_leaf, 0, 0);
        seal_page(pg, meta_root_page, vek::ft_index, o_);
        if (auto rc = f_.write_page(meta_root_page, pg, err)) return rc;
        res_.meta_root = meta_root_page;
    }

    // A file whose last page precedes a map page position would send a
    // reader looking for that map: give it one.
    if ((std::uint64_t(last_) + 1) % vek::fpm_group == 0) ++last_;
    for (std::uint64_t m = 0; m <= last_; m += vek::fpm_group) {
        vek::page pg;
        vek::SQLI_FRPGMAP map{};
        map.hdr.hdr.length = sizeof map;
        // Counts the pages after the map, not the map itself: with last_ at 4 the map at page 0
        // marks pages 1 to 4 as used. A map that is the last page gets a count of 0.
        const auto cnt = std::uint16_t(std::min<std::uint64_t>(vek::fpm_max_pagecnt, last_ - m));
        map.hdr.pagecnt = cnt;
        map.hdr.usedcnt = cnt;
        map.hdr.pendcnt = 0;
        for (std::uint32_t j = 1; j <= cnt; ++j) {
            auto b = vek::fpm_bits_of(j);
            map.bit_map[b.byte] |= b.used_mask;
        }
        map.file_lsn = page_lsn(o_.seed, 0xFD, 0);
        vek::store(std::span(pg.bytes), vek::idx_struct_offset, map);
        seal_page(pg, m, vek::ft_index, o_);
        if (auto rc = f_.write_page(m, pg, err)) return rc;
    }
    res_.inx_pages = last_ + 1;
    return st_ok;
}

}  // namespace vekgen
