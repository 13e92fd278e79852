// SPDX-License-Identifier: Apache-2.0
// The control records of a data file: the data file header control record,
// the free space control records, the table directory and the table
// description.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/datapage.hpp"
#include "format/row.hpp"

namespace vek {

#pragma pack(push, 1)

// Page 0, slot 0.
struct dms_dfh_rec {
    dms_rechdr rec_hdr;
    std::uint32_t page_count;
    lsn_id lsnFileCreation;
    std::uint8_t resv[18];
};
static_assert(sizeof(dms_dfh_rec) == 32);

// Page 0, slot 1, and slot 0 of every page 500 x k (k >= 1).
struct dms_fscr {
    dms_rechdr rec_hdr;
    std::uint16_t free_sp_ent[500];
};
static_assert(sizeof(dms_fscr) == 1004);

// The two bytes that open a catalog record body.
struct dms_cat_hdr {
    std::uint8_t rectype;
    std::uint8_t hdr2;  // `count` in the directory, `ttoken` in a description
};
static_assert(sizeof(dms_cat_hdr) == 2);

// Page 0, slot 2: the table directory (record header included).
struct dms_tdir_rec {
    dms_rechdr rec_hdr;
    dms_cat_hdr header;
    std::uint16_t metaflg;
    std::uint32_t metatok;
    std::uint32_t recid[16];
};
static_assert(sizeof(dms_tdir_rec) == 76);

// The fixed part of the table description record (record header included);
// `numcols` column entries of `dms_tdesc_col` follow.
struct dms_tdesc_rec {
    dms_rechdr rec_hdr;
    dms_cat_hdr header;
    std::uint8_t numcols;
    std::uint8_t reserved;
};
static_assert(sizeof(dms_tdesc_rec) == 8);

#pragma pack(pop)

// Fields of a catalog record's body (the bytes after its record header), by
// their offsets in the body.
struct tdir_body {  // the table directory
    static constexpr std::size_t rectype = 0, count = 1, metaflg = 2, metatok = 4, recid = 8;
};
struct tdesc_body {  // the table description; `numcols` entries of `dms_tdesc_col` from `columns`
    static constexpr std::size_t rectype = 0, ttoken = 1, numcols = 2, reserved = 3, columns = 4;
};
static_assert(tdir_body::metaflg == offsetof(dms_tdir_rec, metaflg) - sizeof(dms_rechdr));
static_assert(tdir_body::metatok == offsetof(dms_tdir_rec, metatok) - sizeof(dms_rechdr));
static_assert(tdir_body::recid == offsetof(dms_tdir_rec, recid) - sizeof(dms_rechdr));
static_assert(tdesc_body::numcols == offsetof(dms_tdesc_rec, numcols) - sizeof(dms_rechdr));
static_assert(tdesc_body::columns == sizeof(dms_tdesc_rec) - sizeof(dms_rechdr));

// Body offset of column entry `i` (from 0) of a table description.
constexpr std::size_t tdesc_column_offset(std::size_t i) { return tdesc_body::columns + sizeof(dms_tdesc_col) * i; }

inline constexpr std::uint32_t fscr_interval = 500;  // pages governed by one free space record
inline constexpr std::uint16_t dfh_rec_length = 32;
inline constexpr std::uint16_t fscr_rec_length = 1004;
inline constexpr std::uint16_t tdir_rec_length = 76;

// Block offsets of the page 0 records.
inline constexpr std::uint16_t dfh_block_offset = psize - 32;    // 3988
inline constexpr std::uint16_t fscr0_block_offset = psize - 1036;  // 2984
inline constexpr std::uint16_t tdir_max_offset = psize - 1112;   // 2908
inline constexpr std::uint16_t tdesc_max_offset = psize - 1052;  // 2968
inline constexpr std::uint16_t fscr_block_offset = psize - 1004;  // 3016 on page 500 x k

// Free space figures after a rebuild.
inline constexpr std::uint16_t page0_free_first = psize - 1118;  // 2902
inline constexpr std::uint16_t fscr_page_free = psize - 1006;    // 3014

inline constexpr std::uint32_t tdesc_rid0 = 0x03000000;  // page 0, slot 3
inline constexpr std::uint32_t absent_table_rid = 0x000000FF;
inline constexpr std::uint32_t no_meta_index = 0xFF;

// True for a page that carries a free space control record in slot 0.
constexpr bool is_fscr_page(std::uint64_t n) { return n != 0 && n % fscr_interval == 0; }

// Record length of a table description with `numcols` columns.
constexpr std::uint32_t tdesc_rec_length(std::uint32_t numcols) { return 8 * numcols + 8; }

}  // namespace vek
