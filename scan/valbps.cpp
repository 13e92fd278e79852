// SPDX-License-Identifier: Apache-2.0
// Page header and tail checks: every wrong header field is reported and
// corrected in the buffer; a wrong tail or a page never written marks the
// page for repair.
#include "vekscan.hpp"

namespace vekscan {

namespace {

// Stores the expected value of a header field and notes the correction.
void correct_u16(checked_page& page, std::size_t at, std::uint16_t v) {
    vek::store_u16(page.pg, at, v);
    page.status |= ps_corrected;
}
void correct_u32(checked_page& page, std::size_t at, std::uint32_t v) {
    vek::store_u32(page.pg, at, v);
    page.status |= ps_corrected;
}
void correct_u8(checked_page& page, std::size_t at, std::uint8_t v) {
    page.pg[at] = v;
    page.status |= ps_corrected;
}

}  // namespace

// Works through the header fields in a fixed order. vek_error gives 0 once the message is written,
// so a corrected page still ends in 0, and a failed report returns before that field is altered.
// The corrections reach the disk because vek_error also sets ps_reported, on which val_dms calls
// w_page.
std::int16_t val_bps(checked_page& page, int flag) {
    const vek::bytes pg = page.pg;
    std::int16_t r;

    // Nothing is reported here. Setting ps_corrected as well keeps val_lsn from classing the page
    // as uninit, so repair may still keep its rows when rf_keep_records is set.
    if (pg[0] == 0) page.status |= ps_damaged | ps_corrected;

    if (vek::load_u32(pg, off::pagenumber) != page.pnum) {
        // Leaves before the message and the correction, so the page number in the buffer stays as
        // it was read.
        if (flag == mode_lookahead && !(glob.req_flag & rf_pagenum_now)) return r_pagenum_wrong;
        if ((r = vek_error(page, msg::bps_pagenum, 0))) return r;
        correct_u32(page, off::pagenumber, page.pnum);
    }
    if (vek::load_u16(pg, off::begoff) != vek::page_begoff) {
        if ((r = vek_error(page, msg::bps_begoff, 0))) return r;
        correct_u16(page, off::begoff, vek::page_begoff);
    }
    if (vek::load_u16(pg, off::datlen) != vek::page_datlen) {
        if ((r = vek_error(page, msg::bps_pagelen, 0))) return r;
        correct_u16(page, off::datlen, vek::page_datlen);
    }
    // The run's option picks the one accepted revision; a page carrying the other is reported and
    // overwritten.
    const std::uint16_t rev = (glob.req_flag & rf_alt_revision) ? vek::revnum_alternative : vek::revnum_standard;
    if (vek::load_u16(pg, off::revnum) != rev) {
        if ((r = vek_error(page, msg::bps_revision, 0))) return r;
        correct_u16(page, off::revnum, rev);
    }
    if (vek::load_u16(pg, off::filetoken) != glob.ftoken) {
        if ((r = vek_error(page, msg::bps_token, 0))) return r;
        correct_u16(page, off::filetoken, glob.ftoken);
    }
    if (pg[off::filetype] != vek::ft_data) {
        if ((r = vek_error(page, msg::bps_filetype, 0))) return r;
        correct_u8(page, off::filetype, vek::ft_data);
    }
    // The signature is compared only on pages whose flag says they carry one.
    if ((pg[off::flag] & vek::pf_signature) && vek::load_u32(pg, off::signature) != glob.db_sign) {
        if ((r = vek_error(page, msg::bps_signature, 0))) return r;
        correct_u32(page, off::signature, glob.db_sign);
    }
    if (pg[off::flag] & vek::pf_checksum_invalid) {
        if ((r = vek_error(page, msg::bps_ckflag, 0))) return r;
        correct_u8(page, off::flag, std::uint8_t(pg[off::flag] & ~vek::pf_checksum_invalid));
    }
    return 0;
}

// Returns 0 for a reported fault too; the verdict travels in page.status, where val_dms finds
// ps_damaged or ps_uninit and calls repair.
std::int16_t val_lsn(checked_page& page) {
    const vek::cbytes pg = page.pg;
    if (!vek::tail_is_checksum(pg)) {
        // The copy lies at begoff + datlen, which val_bps has set to 4090.
        const auto hdr = vek::page_header(pg);
        const std::size_t tail = std::size_t(hdr.begoff) + hdr.datlen;
        // The bounds test must come first, as it keeps the load inside the page.
        if (!vek::fits(tail, sizeof(vek::lsn_id), pg.size()) ||
            !(vek::load<vek::lsn_id>(pg, tail) == hdr.pagelsn)) {
            page.status |= ps_damaged;
            return vek_error(page, msg::lsn_mismatch, 0);
        }
        // Both copies are equal here, so both are zero. With a header that needed no correction
        // this means uninit, and repair then empties the page even under rf_keep_records.
        if (hdr.pagelsn.is_zero() && !(page.status & ps_corrected)) {
            page.status |= ps_uninit;
            return vek_error(page, msg::uninit, 0);
        }
        return 0;
    }
    if (!vek::checksum_ok(pg)) {
        page.status |= ps_damaged;
        return vek_error(page, msg::bad_checksum, 0);
    }
    return 0;
}

}  // namespace vekscan
