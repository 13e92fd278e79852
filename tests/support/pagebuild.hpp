// SPDX-License-Identifier: Apache-2.0
// Hand-made storage files for the tests of every program: pages with their
// header and tail, data pages with their slot directory, the records they
// hold (user, pointer, overflow and control records, the table directory and
// description, rows built from column values), index files, and the
// damaged-page list. Every structure comes from common/format/; a program's
// tests build the shapes they need on top of these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "format/formats.hpp"

namespace pagebuild {

using bytes_t = std::vector<std::uint8_t>;

// --- bytes -------------------------------------------------------------------

void put16(bytes_t& b, std::uint16_t v);
void put32(bytes_t& b, std::uint32_t v);
bytes_t le16(std::uint16_t v);
bytes_t le32(std::uint32_t v);
bytes_t le_double(double v);
bytes_t cat(std::initializer_list<bytes_t> parts);

// --- pages -------------------------------------------------------------------

// Page byte offsets of the fields the tests patch.
inline constexpr std::size_t o_begoff = offsetof(vek::bps_header, begoff),
                             o_datlen = offsetof(vek::bps_header, datlen),
                             o_revnum = offsetof(vek::bps_header, revnum),
                             o_pagelsn = offsetof(vek::bps_header, pagelsn),
                             o_pagenumber = offsetof(vek::bps_header, pagenumber),
                             o_filetoken = offsetof(vek::bps_header, filetoken),
                             o_filetype = offsetof(vek::bps_header, filetype),
                             o_flag = offsetof(vek::bps_header, flag),
                             o_signature = offsetof(vek::bps_header, signature);
inline constexpr std::size_t o_slot_count = vek::pagehdr_offset + offsetof(vek::dms_pagehdr, slot_count),
                             o_tot_free_sp = vek::pagehdr_offset + offsetof(vek::dms_pagehdr, tot_free_sp),
                             o_tot_resv_sp = vek::pagehdr_offset + offsetof(vek::dms_pagehdr, tot_resv_sp),
                             o_tot_resv_young = vek::pagehdr_offset + offsetof(vek::dms_pagehdr, tot_resv_young),
                             o_max_rec_sz = vek::pagehdr_offset + offsetof(vek::dms_pagehdr, max_rec_sz),
                             o_free_blk_ptr = vek::pagehdr_offset + offsetof(vek::dms_pagehdr, free_blk_ptr),
                             o_youngest_tid = vek::pagehdr_offset + offsetof(vek::dms_pagehdr, youngest_tid);
inline constexpr std::size_t o_slots = vek::blk_offset;  // slot directory; record offsets count from here too

// Page byte offset of the record at block offset `e`.
constexpr std::size_t rec_at(std::uint16_t e) { return vek::record_offset(e); }

// Patching and reading a page's fields, bounds checked.
void set_u8(vek::page& pg, std::size_t off, std::uint8_t v);
void set_u16(vek::page& pg, std::size_t off, std::uint16_t v);
void set_u32(vek::page& pg, std::size_t off, std::uint32_t v);
std::uint16_t get_u16(const vek::page& pg, std::size_t off);
std::uint32_t get_u32(const vek::page& pg, std::size_t off);
// Slot entry `s` of a data page.
std::uint16_t slot(const vek::page& pg, std::uint32_t s);
void set_slot(vek::page& pg, std::uint32_t s, std::uint16_t v);
// The page's log sequence number, and its copy in the LSN form of the tail.
void set_lsn(vek::page& pg, const vek::lsn_id& lsn, bool with_tail = true);

// What a page header says; the rest of it is that of a sound page (begoff,
// datlen, the standard revision number).
struct page_head {
    std::uint32_t number = 0;
    std::uint16_t token = 1;
    std::uint8_t filetype = vek::ft_data;
    vek::lsn_id lsn{};
    std::uint8_t flag = 0;
    std::uint32_t signature = 0;
};

// A page of zero bytes but for its header and, when `lsn_tail`, the LSN
// form of its tail.
vek::page new_page(const page_head& h, bool lsn_tail = true);

enum class tail_form { lsn, checksum };
// Writes the page's tail in that form (the checksum over the page as it is).
void seal(vek::page& pg, tail_form form);

// Writes the pages one after the other as a file.
void write_file(const std::string& path, const std::vector<vek::page>& pages);
template <class Pages>
void write_pages(const std::string& path, const Pages& pages) {
    write_file(path, std::vector<vek::page>(pages.begin(), pages.end()));
}

// --- data pages --------------------------------------------------------------

// Which free space figures of the data page header a data page keeps as
// records are added.
enum class free_space {
    none,     // all zero
    gap,      // tot_free_sp the bytes between the slot directory and the lowest
              // record, free_blk_ptr just below that record
    counted,  // tot_free_sp the block less 2 bytes a slot and at least 14 a
              // record, as the verifier counts; free_blk_ptr as for `gap`;
              // max_rec_sz 4018
};

// A data page whose records are placed downwards from the end of the block.
struct data_page : vek::page {
    std::uint16_t low = vek::psize;  // lowest block offset in use
    free_space rule = free_space::none;

    explicit data_page(const page_head& h, free_space rule = free_space::none, bool lsn_tail = true);
    // A page image as it is (a damaged page, say); records added to it are
    // placed from the end of the block.
    explicit data_page(const vek::page& image) : vek::page(image) {}

    std::uint16_t slot_count() const;
    // Slot `s` set to `entry`; the slot count grows to take it in.
    void set_slot(std::uint32_t s, std::uint16_t entry);
    // Places `rec` below the records already placed and points slot `s` at
    // it (a new slot when not given); returns its block offset.
    std::uint16_t add(std::uint32_t s, const bytes_t& rec);
    std::uint16_t add(const bytes_t& rec) { return add(slot_count(), rec); }
};

// --- records -----------------------------------------------------------------

// A record: the record header (type, reserved byte, length) and `body`.
bytes_t record(std::uint8_t rec_type, const bytes_t& body);
// A record of `len` bytes whose body byte i (counted from the record's
// start) is `base` + (`shift` + i) % 26: letters, for records whose content
// does not matter.
bytes_t filler_record(std::uint8_t rec_type, std::uint16_t len, std::uint8_t base = 0x40, std::size_t shift = 0);
// A pointer record to record identifier `rid`, or to slot `slot` of page `page`.
bytes_t pointer_record(std::uint32_t rid);
inline bytes_t pointer_record(std::uint32_t page, std::uint32_t slot) { return pointer_record(vek::make_rid(page, slot)); }

// The control records of a data file: the data file header (page 0, slot 0)
// and a free space control record with `entries` (the rest 0).
bytes_t dfh_record(std::uint32_t page_count);
bytes_t fscr_record(const std::vector<std::uint16_t>& entries = {});
// The table directory (page 0, slot 2): `count` tables, the meta index, and
// the description of each table (the rest absent).
bytes_t tdir_record(std::uint8_t count, std::uint16_t metaflg, std::uint32_t metatok,
                    const std::vector<std::uint32_t>& recids);

// A column of a table description.
struct column {
    std::uint16_t type;
    std::int16_t clen;  // for a decimal: the precision in the low byte, the scale in the high byte
    std::uint16_t nullable = vek::col_nullable;
    std::uint16_t offset = 0;  // the entry's offset field
};
inline column decimal(std::uint8_t m, std::uint8_t n, std::uint16_t nullable = vek::col_nullable) {
    return {vek::ct_decimal, std::int16_t(m | n << 8), nullable};
}
vek::col_desc desc_of(const column& c);

// The table description: its body, and the record.
bytes_t description_body(const std::vector<column>& cols, std::uint8_t ttoken = 0);
bytes_t tdesc_record(std::uint8_t ttoken, const std::vector<column>& cols);

// One column value of a row: its bytes (for variable and long columns the
// data in the variable area), or null.
struct value {
    bytes_t bytes;
    bool null = false;
};

// The body of a table data record from its fixed and variable areas as they
// lie, and the record.
bytes_t row_body(std::uint8_t ttoken, const bytes_t& fixed, const bytes_t& var = {});
bytes_t data_record(std::uint8_t ttoken, const bytes_t& fixed, const bytes_t& var = {},
                    std::uint8_t rec_type = vek::rt_user);
// The body of a table data record of `cols` holding `vals` (the first
// vals.size() columns). Every value of a fixed-size column must have its
// column's size.
bytes_t row_body(const std::vector<column>& cols, const std::vector<value>& vals, std::uint8_t ttoken = 0);

// --- index files -------------------------------------------------------------

// A key part of an index.
struct keypart {
    std::uint16_t type;
    std::int16_t clen = 0;  // for a decimal: m in the low byte, n in the high byte
    std::uint16_t nullable = vek::col_not_nullable;
};
inline keypart decimal_part(std::uint8_t m, std::uint8_t n, std::uint16_t nullable = vek::col_not_nullable) {
    return {vek::ct_decimal, std::int16_t(m | n << 8), nullable};
}

// Key value bytes as they lie in a key record.
bytes_t key_fixed(bytes_t value, bool nullable = false, bool null = false);
bytes_t key_var(const std::string& value, bool nullable = false, bool null = false);

struct leaf_entry {
    bytes_t key;  // the encoded key values
    std::uint32_t rid;
};

// An index file: page 0 a free page map, page 1 the meta index root (a
// single leaf), then the tables' indexes.
class indexfile {
public:
    indexfile();
    // Adds an index of `parts` holding `entries` in leaves of at most
    // `per_leaf` records; a single leaf is its own root (node type 13).
    // Returns the root page; the meta index names it under `iid`.
    std::uint32_t add_index(std::uint16_t iid, const std::vector<keypart>& parts,
                            const std::vector<leaf_entry>& entries, std::size_t per_leaf = 100);
    vek::page& page(std::uint32_t n) { return pages_.at(n); }
    std::uint32_t page_count() const { return std::uint32_t(pages_.size()); }
    void write(const std::string& path) const;

private:
    void write_node(std::uint32_t n, std::uint32_t root, std::uint8_t node_type, const std::vector<keypart>* parts,
                    std::uint32_t first_leaf, std::uint32_t nxt_leaf, const std::vector<bytes_t>& records);
    void update_meta();
    std::vector<vek::page> pages_;
    std::vector<leaf_entry> meta_;
};

// --- the damaged-page list ---------------------------------------------------

inline constexpr std::size_t dep_bytes = 512;      // a count and 127 page numbers
inline constexpr std::size_t dep_max_pages = 127;

// The list of `pages` (at most 127 of them), its count `count` unless that
// is ~0u.
bytes_t dep_image(const std::vector<std::uint32_t>& pages, std::uint32_t count = ~0u);
void write_dep(const std::string& path, const std::vector<std::uint32_t>& pages, std::uint32_t count = ~0u);
// The 32-bit values of a list as written.
std::vector<std::uint32_t> dep_values(const std::string& path);

}  // namespace pagebuild
