// SPDX-License-Identifier: Apache-2.0
// Page header, tail and free page map checks, and whether a page is in use.
#include <cstddef>
#include "vekcxmsg.hpp"
#include "vekidxverify.hpp"

namespace vekcx {

using namespace vek;

// Stops at the first fault, so later tests may rely on earlier ones: the tail is read at begoff +
// datlen only after both have proved to hold their fixed values.
std::int16_t vekcxbps(cx_files& f, const page& pg, const bps_header& hdr, std::uint32_t idxpage,
                      std::uint16_t filetoken) {
    if (hdr.begoff != page_begoff) return report_fault(f, pg, idxpage, "%s", msg::bad_begoff);
    if (hdr.datlen != page_datlen) return report_fault(f, pg, idxpage, "%s", msg::bad_datlen);

    const cbytes b(pg.bytes);
    // The tail is either a checksum or a copy of the page's LSN, and only the test that fits it is
    // made.
    if (!tail_is_checksum(b)) {
        // begoff + datlen is 4090 here: the tail copy lies inside the page.
        if (!(load<lsn_id>(b, std::size_t(hdr.begoff) + hdr.datlen) == hdr.pagelsn))
            return report_fault(f, pg, idxpage, "%s", msg::lsn_mismatch);
    } else {
        // Of the four pairs of mark and result, only an unmarked page with a right checksum
        // passes; the other three each have their own text.
        const bool marked = (hdr.flag & pf_checksum_invalid) != 0;
        const bool right = checksum_ok(b);
        if (marked && right) return report_fault(f, pg, idxpage, "%s", msg::cks_marked);
        if (!marked && !right) return report_fault(f, pg, idxpage, "%s", msg::cks_wrong);
        if (marked && !right) return report_fault(f, pg, idxpage, "%s", msg::cks_marked_wrong);
    }

    if (hdr.pagenumber != idxpage) return report_fault(f, pg, idxpage, "%s", msg::bad_pagenumber);
    if (hdr.filetoken != filetoken) return report_fault(f, pg, idxpage, "%s", msg::bad_filetoken);
    if (hdr.filetype != ft_index) return report_fault(f, pg, idxpage, "%s", msg::bad_filetype);
    return rc_ok;
}

std::int16_t vekcxcfm(cx_files& f, const page& pg, const SQLI_FRPGMAP& map, std::uint32_t idxpage) {
    const SQLI_FRPGMAP_HDR& h = map.hdr;
    if (h.hdr.length < fpm_min_length || h.hdr.length > fpm_max_length)
        return report_fault(f, pg, idxpage, "%s", msg::fm_length);
    // The loop below reads bit_map at positions up to pagecnt, so this bound has to come first.
    if (h.pagecnt > fpm_max_pagecnt) return report_fault(f, pg, idxpage, "%s", msg::fm_pagecnt);
    if (h.usedcnt > h.pagecnt) return report_fault(f, pg, idxpage, "%s", msg::fm_usedcnt);
    if (h.pendcnt > h.pagecnt) return report_fault(f, pg, idxpage, "%s", msg::fm_pendcnt);

    std::uint32_t used = 0, pending = 0;
    for (std::uint32_t j = 1; j <= h.pagecnt; ++j) {
        const fpm_bits bits = fpm_bits_of(j);
        const std::uint8_t byte = map.bit_map[bits.byte];
        // The pending bit is tested first, so a page with both bits set counts once, as pending.
        if (byte & bits.pend_mask)
            ++pending;
        else if (byte & bits.used_mask)
            ++used;
    }
    // usedcnt includes the pending pages: with 6 pages only used and 2 pending it must be 8, and
    // pendcnt 2.
    if (h.usedcnt != used + pending) return report_fault(f, pg, idxpage, "%s", msg::fm_used_calc);
    if (h.pendcnt != pending) return report_fault(f, pg, idxpage, "%s", msg::fm_pend_calc);
    return rc_ok;
}

// Gives 1 for a page in use, else 0. The caller must pass the map page that covers pagenum, as
// vekchx_chk_leaf_pgn does by way of fpm_page_of.
int vekchx_chk_used_pg(const page& map, std::uint32_t pagenum) {
    // Read in place: the map is asked once for every page of the walk.
    static_assert(idx_struct_offset + sizeof(SQLI_FRPGMAP) <= page_size);
    const std::uint8_t* fm = map.bytes.data() + idx_struct_offset;
    const std::uint16_t pagecnt = load_u16(fm + offsetof(SQLI_FRPGMAP_HDR, pagecnt));
    return fpm_in_use(fm + offsetof(SQLI_FRPGMAP, bit_map), pagecnt, fpm_position(pagenum)) ? 1 : 0;
}

}  // namespace vekcx
