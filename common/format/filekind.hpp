// SPDX-License-Identifier: Apache-2.0
// What a storage file is by its structure: a table data file or an index
// file. The file type byte of a page header says the same, but a damaged page
// can carry it wrongly either way; the structures of page 0 (and of page 1,
// when page 0 is the damaged one) cannot both be wrong by chance.
#pragma once

#include <cstdint>

#include "format/control.hpp"
#include "format/datapage.hpp"
#include "format/index.hpp"
#include "format/page.hpp"

namespace vek {

// True when the first bytes of a file are a page header of this format:
// `begoff` 50 and `datlen` 4040.
inline bool starts_with_page_header(cbytes head) {
    return head.size() >= 4 && load_u16(head, 0) == page_begoff && load_u16(head, 2) == page_datlen;
}

// True when page 0 holds the control records of a data file: at least one of
// the data file header (slot 0), the free space control record (slot 1) and
// the table directory (slot 2) is a control record of its own length, so that
// one damaged record does not hide what the page is.
inline bool page0_holds_data_control(cbytes pg) {
    if (pg.size() < page_size) return false;
    const std::uint16_t slots = load_u16(pg, pagehdr_offset);
    if (slots == 0 || slots > max_slot_count) return false;
    static constexpr std::uint16_t lengths[] = {dfh_rec_length, fscr_rec_length, tdir_rec_length};
    for (std::uint32_t s = 0; s < 3 && s < slots; ++s) {
        const std::uint16_t e = slot_entry(pg, s);
        if (!slot_has_record(e) || !fits(record_offset(e), sizeof(dms_rechdr), page_size)) continue;
        const auto rh = load<dms_rechdr>(pg, record_offset(e));
        if (rh.rec_type == rt_control && rh.rec_length == lengths[s]) return true;
    }
    return false;
}

// True when page 0 is a free page map: its vector length and page counts
// within the limits of the index format.
inline bool page0_is_free_page_map(cbytes pg) {
    if (pg.size() < page_size) return false;
    const auto m = load<SQLI_FRPGMAP_HDR>(pg, idx_struct_offset);
    return m.hdr.length >= fpm_min_length && m.hdr.length <= fpm_max_length && m.pagecnt <= fpm_max_pagecnt &&
           m.usedcnt <= m.pagecnt && m.pendcnt <= m.pagecnt;
}

// True when a page is a tree node of an index: a node type the format knows,
// a tree level within its limit, and for a root a root vector of a length
// the format allows.
inline bool page_is_index_node(cbytes pg) {
    if (pg.size() < page_size) return false;
    const auto n = load<SQLI_NODEHDR>(pg, idx_struct_offset);
    if (!valid_node_type(n.node_type) || n.tree_lvl > max_tree_lvl) return false;
    if (!(n.node_type & nt_root_bit)) return true;
    const std::uint16_t rv_len = load_u16(pg, rootvctr_offset);
    return rv_len >= rootvctr_min_length && rv_len <= rootvctr_max_length;
}

enum class storage_kind { data, index, unknown };

// What a file is by its first two pages (`pg1` empty when the file has only
// one). A page 0 with data control records is a data file whatever else it
// holds; an index has a free page map on page 0 or, when that map is
// damaged, a tree node on page 1 (the meta index root).
inline storage_kind classify_storage(cbytes pg0, cbytes pg1) {
    if (pg0.size() < page_size) return storage_kind::unknown;
    if (page0_holds_data_control(pg0)) return storage_kind::data;
    if (page0_is_free_page_map(pg0) || page_is_index_node(pg1)) return storage_kind::index;
    return storage_kind::unknown;
}

}  // namespace vek
