// SPDX-License-Identifier: Apache-2.0
#include "idx_builder.hpp"

#include <algorithm>
#include <stdexcept>

#include "support/e2e.hpp"

namespace idxtest {

using namespace vek;

// Assembles index pages in memory and writes them out as one file. Values are encoded against the
// key parts of an index definition, each encoded key becomes a length-prefixed record, and a node
// page places its records behind a directory of their offsets. The sizes and counters in the root
// vector and node header are computed from that same definition and those records, so a built page
// agrees with itself until a test changes its bytes. A logic_error is thrown when values do not
// match the parts, a root has no definition or records do not fit. The ready-made indexes at the
// end combine these steps.
SQLI_KEYPART keypart(std::uint16_t type, std::int16_t clen, std::uint16_t nullable) {
    SQLI_KEYPART kp{};
    kp.keyp.type = type;
    kp.keyp.length.set_clen(clen);
    kp.keyp.nullable = nullable;
    return kp;
}

SQLI_KEYPART decimal_keypart(std::uint8_t m, std::uint8_t n, std::uint16_t nullable) {
    SQLI_KEYPART kp = keypart(ct_decimal, 0, nullable);
    kp.keyp.length.set_dlen(m, n);
    return kp;
}

namespace {

// For a variable type this is the longest value, not the stored size. Graphic lengths count bytes:
// a part of length 6 holds three two-byte characters.
std::uint16_t value_size(const SQLI_KEYPART& kp) {
    if (kp.keyp.type == ct_decimal) return std::uint16_t(decimal_bytes(kp.keyp.length.dlen().m));
    return std::uint16_t(kp.keyp.length.clen());
}

bool nullable(const SQLI_KEYPART& kp) { return kp.keyp.nullable == col_nullable; }

}  // namespace

// A variable part is stored as a length byte, the null indicator if the part is nullable, then the
// data; a null has length 0 and no data. A fixed part has no length byte, so its indicator comes
// first.
bytes_t encode_key(const index_def& def, const std::vector<kval>& values) {
    if (values.size() != def.parts.size()) throw std::logic_error("one value per key part");
    bytes_t out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto& kp = def.parts[i];
        const auto& v = values[i];
        if (is_variable_type(kp.keyp.type)) {
            out.push_back(std::uint8_t(v.null ? 0 : v.data.size()));
            if (nullable(kp)) out.push_back(v.null ? 1 : 0);
            if (!v.null) out.insert(out.end(), v.data.begin(), v.data.end());
        } else {
            if (nullable(kp)) out.push_back(v.null ? 1 : 0);
            // A fixed null still takes its full width in zeros, which keeps the parts behind it at
            // the same offsets.
            bytes_t d = v.null ? bytes_t(value_size(kp), 0) : v.data;
            if (d.size() != value_size(kp)) throw std::logic_error("fixed key value of the wrong size");
            out.insert(out.end(), d.begin(), d.end());
        }
    }
    return out;
}

// The length field counts itself and the four data bytes: a 4-byte integer key gives 2 + 4 + 4 =
// 10.
bytes_t key_record(const bytes_t& key, std::uint32_t data) {
    bytes_t r(2);
    store_u16(r.data(), std::uint16_t(2 + key.size() + 4));
    r.insert(r.end(), key.begin(), key.end());
    r.resize(r.size() + 4);
    store_u32(r.data() + r.size() - 4, data);
    return r;
}

// A record without key values: its length 6 is the two length bytes plus four zero data bytes.
bytes_t dummy_high_key() { return {6, 0, 0, 0, 0, 0}; }

// A variable part counts only its length byte here, as if empty. For all_types_def this gives 54
// bytes, against 72 from max_key_bytes.
std::uint16_t min_key_bytes(const index_def& def) {
    std::uint16_t n = 0;
    for (const auto& kp : def.parts)
        n = std::uint16_t(n + (nullable(kp) ? 1 : 0) + (is_variable_type(kp.keyp.type) ? 1 : value_size(kp)));
    return n;
}

std::uint16_t max_key_bytes(const index_def& def) {
    std::uint16_t n = 0;
    for (const auto& kp : def.parts)
        n = std::uint16_t(n + (nullable(kp) ? 1 : 0) + (is_variable_type(kp.keyp.type) ? 1 : 0) + value_size(kp));
    return n;
}

page blank_page(std::uint32_t pgno, std::uint16_t token) {
    page pg;
    bps_header h{};
    h.begoff = page_begoff;
    h.datlen = page_datlen;
    h.revnum = revnum_standard;
    // The fixed bytes after the first keep the number from being all ones, which the verifier
    // reads as a checksum tail.
    h.pagelsn = lsn_id{{std::uint8_t(pgno), 0x11, 0x22, 0x33, 0x44, 0x55}};
    h.pagenumber = pgno;
    h.filetoken = token;
    h.filetype = ft_index;
    pg.set_header(h);
    set_lsn_tail(pg.bytes);
    return pg;
}

// Lays out node header, root vector (roots only), key directory and records without gaps. The
// header is stored last because its free space fields depend on where the records end.
page node_page(std::uint32_t pgno, std::uint16_t token, const node_shape& shape) {
    page pg = blank_page(pgno, token);
    bytes b(pg.bytes);
    std::size_t pos = rv;
    std::uint16_t rv_len = 0;
    if (shape.node_type & nt_root_bit) {
        if (!shape.def) throw std::logic_error("a root needs its index definition");
        SQLI_ROOTVCTR v{};
        // The minimum applies to short definitions: one without key parts still gets a 32-byte
        // vector, which puts the directory at byte 113.
        rv_len = std::max(rootvctr_min_length, rootvctr_length(int(shape.def->parts.size())));
        v.hdr.length = rv_len;
        // Minimum size of a whole record, with length field and data; key_len below covers the key
        // values alone. One integer part gives 10 and 4.
        v.minkey = std::uint16_t(2 + min_key_bytes(*shape.def) + 4);
        v.key_len = max_key_bytes(*shape.def);
        v.first_leaf = shape.first_leaf;
        v.index_def.unique = shape.def->unique;
        v.index_def.numkeys = std::uint8_t(shape.def->parts.size());
        std::copy(shape.def->parts.begin(), shape.def->parts.end(), v.index_def.keyparts);
        store(b, rv, v);
        pos += rv_len;
    }
    SQLI_CKDIR dir{};
    const auto entries = std::uint16_t(shape.records.size());
    // Five records give 12 + 2 * 5 = 22 bytes, so in a root with one key part the records start at
    // 113 + 22 = 135.
    dir.hdr.length = std::uint16_t(sizeof(SQLI_CKDIR) + 2 * entries);
    dir.entries = entries;
    dir.dummy_hi_key = shape.dummy_hi ? 1 : 0;
    store(b, pos, dir);
    std::size_t rec_pos = pos + dir.hdr.length;
    std::size_t total = 0;
    for (std::size_t k = 0; k < shape.records.size(); ++k) {
        const auto& r = shape.records[k];
        if (rec_pos + r.size() > key_rec_end_limit) throw std::logic_error("records do not fit the page");
        store_u16(b, pos + sizeof(SQLI_CKDIR) + 2 * k, std::uint16_t(rec_pos));
        std::copy(r.begin(), r.end(), pg.bytes.begin() + std::ptrdiff_t(rec_pos));
        rec_pos += r.size();
        total += r.size();
    }
    SQLI_NODEHDR n{};
    n.slot_count = entries;
    // Directory and root vector count as used space along with the records, so a test that alters
    // one of their lengths also upsets this total.
    n.tot_free_sp = std::uint16_t(page_datlen - sizeof(SQLI_NODEHDR) - rv_len - dir.hdr.length - total);
    n.free_sp_ptr = std::uint16_t(rec_pos);
    n.set_index_token(shape.itoken);
    n.node_type = shape.node_type;
    n.tree_lvl = shape.tree_lvl;
    n.nxt_leaf = shape.nxt_leaf;
    store(b, nh, n);
    set_lsn_tail(b);
    return pg;
}

// The used count is the size of the list, so a page listed twice would be counted twice but marked
// once. The pending count stays 0.
page map_page(std::uint32_t pgno, std::uint16_t token, std::uint16_t pagecnt, const std::vector<std::uint32_t>& used) {
    page pg = blank_page(pgno, token);
    SQLI_FRPGMAP m{};
    m.hdr.hdr.length = sizeof(SQLI_FRPGMAP);
    m.hdr.pagecnt = pagecnt;
    m.hdr.usedcnt = std::uint16_t(used.size());
    for (auto j : used) {
        auto bits = fpm_bits_of(j);
        m.bit_map[bits.byte] |= bits.used_mask;
    }
    store(bytes(pg.bytes), nh, m);
    set_lsn_tail(pg.bytes);
    return pg;
}

void retail(page& pg) {
    if (tail_is_checksum(pg.bytes))
        set_checksum_tail(pg.bytes);
    else
        set_lsn_tail(pg.bytes);
}

void checksum_tail(page& pg) { set_checksum_tail(pg.bytes); }

// A page's position in the vector becomes its page number in the file, so the pages must be passed
// in order from page 0.
void write_index(const std::string& path, const std::vector<page>& pages) {
    bytes_t all;
    for (const auto& p : pages) all.insert(all.end(), p.bytes.begin(), p.bytes.end());
    vektest::write_bytes(path, all);
}

index_def int_def() { return index_def{1, {keypart(ct_integer, 4, col_not_nullable)}}; }

namespace {

bytes_t le32(std::uint32_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}; }

bytes_t int_record(std::uint32_t v, std::uint32_t data) {
    static const index_def def = int_def();
    return key_record(encode_key(def, {{le32(v)}}), data);
}

}  // namespace

// Keys run 0, 10, 20 and so on. With the default five rows the records fill bytes 135 to 184.
std::vector<page> single_leaf_index(std::uint16_t token, int rows) {
    static const index_def def = int_def();
    node_shape root;
    root.itoken = 1;
    root.node_type = nt_root_leaf;
    root.def = &def;
    for (int i = 0; i < rows; ++i) root.records.push_back(int_record(std::uint32_t(10 * i), 0x01000002u + std::uint32_t(i)));
    return {map_page(0, token, 1, {1}), node_page(1, token, root)};
}

index_def all_types_def() {
    return index_def{0x81,
                     {keypart(ct_smallint, 2, col_not_nullable), keypart(ct_integer, 4, col_nullable),
                      decimal_keypart(7, 2, col_nullable), keypart(ct_float, 8, col_not_nullable),
                      keypart(ct_char, 5, col_nullable), keypart(ct_varchar, 10, col_nullable),
                      keypart(ct_date, 4, col_not_nullable), keypart(ct_time, 3, col_nullable),
                      keypart(ct_timestamp, 10, col_not_nullable), keypart(ct_graphic, 6, col_nullable),
                      keypart(ct_vargraphic, 8, col_not_nullable)}};
}

// Index tokens equal the page number of the index's root, 1 for the first index and 7 for the
// second. Page 6 is covered by the map's count of 7 but not marked used.
std::vector<page> multi_level_index(std::uint16_t token) {
    static const index_def def = int_def();
    static const index_def all = all_types_def();
    std::vector<page> pages;
    pages.push_back(map_page(0, token, 7, {1, 2, 3, 4, 5, 7}));

    node_shape root;
    root.itoken = 1;
    root.node_type = 1;
    root.tree_lvl = 2;
    root.def = &def;
    root.first_leaf = 3;
    root.records = {int_record(100, 2), dummy_high_key()};
    root.dummy_hi = true;
    pages.push_back(node_page(1, token, root));

    node_shape inner;
    inner.itoken = 1;
    inner.node_type = 2;
    inner.tree_lvl = 1;
    // The data of a record in a non-leaf node is the child page, here the leaves 3, 4 and 5.
    inner.records = {int_record(20, 3), int_record(40, 4), int_record(100, 5)};
    pages.push_back(node_page(2, token, inner));

    for (std::uint32_t leaf = 3; leaf <= 5; ++leaf) {
        node_shape s;
        s.itoken = 1;
        s.node_type = nt_leaf_bit;
        // Zero ends the chain at page 5.
        s.nxt_leaf = leaf == 5 ? 0 : leaf + 1;
        for (std::uint32_t i = 0; i < 4; ++i) s.records.push_back(int_record(leaf * 20 + i, (i << 24) | 2));
        pages.push_back(node_page(leaf, token, s));
    }

    page garbage = blank_page(6, token);
    // Overwrites header and tail as well, so the page fails at its begin offset as soon as the
    // verifier checks it.
    std::fill(garbage.bytes.begin(), garbage.bytes.end(), 0xEE);
    pages.push_back(garbage);

    const bytes_t ts = {0x20, 0x24, 0x02, 0x29, 0x23, 0x59, 0x59, 0x99, 0x99, 0x99};
    node_shape second;
    second.itoken = 7;
    second.node_type = nt_root_leaf;
    second.def = &all;
    // The first record has nulls or empty values wherever the parts allow it and is the smallest
    // possible, 54 + 6 = 60 bytes; the second has no nulls and takes 70.
    second.records = {
        key_record(encode_key(all, {{{1, 0}}, {{}, true}, {{}, true}, {bytes_t(8, 0)}, {{}, true}, {{}, true},
                                    {{0x19, 0x99, 0x12, 0x31}}, {{}, true}, {ts}, {{}, true}, {{}}}),
                   0x00000002),
        key_record(encode_key(all, {{{2, 0}}, {le32(7)}, {{0x00, 0x12, 0x34, 0x5C}}, {bytes_t(8, 0x40)},
                                    {{'A', 'B', 'C', 'D', 'E'}}, {{'A', 'B'}}, {{0x20, 0x00, 0x01, 0x01}},
                                    {{0x12, 0x30, 0x00}}, {ts}, {{0, 'x', 0, 'y', 0, 'z'}},
                                    {{0, 'a', 0, 'b', 0, 'c', 0, 'd'}}}),
                   0x01000002),
    };
    pages.push_back(node_page(7, token, second));
    return pages;
}

}  // namespace idxtest
