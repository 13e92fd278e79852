// SPDX-License-Identifier: Apache-2.0
// Page repair: the page is recorded in the damaged-page list first, then its
// data page header is rebuilt, either emptying the page of its rows (new
// bias) or keeping the rows that still look valid (old bias). Also the
// write-back of a page to the data file.
#include <cstring>

#include "vekscan.hpp"

namespace vekscan {

namespace {

// The slots a rebuild leaves alone: the control and catalog records.
std::uint32_t first_kept_slot(std::uint32_t pnum) {
    if (pnum == 0) return 4;
    if (vek::is_fscr_page(pnum)) return 1;
    return 0;
}

void set_lsn(vek::bytes pg, const vek::lsn_id& lsn) { vek::store(pg, off::pagelsn, lsn); }

// Caps the slot count at 255 and raises it to the first kept slot.
std::uint32_t bound_slot_count(vek::bytes pg, std::uint32_t first) {
    std::uint32_t count = vek::load_u16(pg, off::slot_count);
    if (count > vek::max_slot_count) count = vek::max_slot_count;
    if (count < first) count = first;
    vek::store_u16(pg, off::slot_count, std::uint16_t(count));
    return count;
}

void zero_reserved(vek::bytes pg) {
    vek::store_u16(pg, off::tot_resv_sp, 0);
    vek::store_u16(pg, off::tot_resv_young, 0);
    vek::store_u16(pg, off::max_rec_sz, 0);
    std::memset(pg.data() + off::youngest_tid, 0, sizeof(vek::tid_id) + 2);  // youngest_tid and rsvd
}

// The control record checks of the page, if it has control records.
std::int16_t check_control_records(checked_page& page) {
    std::int16_t r = 0;
    if (page.pnum == 0)
        r = page_0(page);
    else if (vek::is_fscr_page(page.pnum))
        r = fscr(page);
    return r < 0 ? r : 0;
}

// The rebuilt page always carries the log sequence number form of the tail.
void copy_lsn_to_tail(vek::bytes pg) { vek::set_lsn_tail(pg); }

}  // namespace

std::int16_t repair(checked_page& page) {
    if (std::int16_t r = probe_stop(page)) return r;
    if (std::int16_t r = add_dep(page)) return r;
    if ((glob.req_flag & rf_keep_records) && !(page.status & ps_uninit)) return bias_old(page);
    return bias_new(page);
}

std::int16_t bias_new(checked_page& page) {
    const vek::bytes pg = page.pg;
    set_lsn(pg, vek::lsn_emptied);
    const std::uint32_t first = first_kept_slot(page.pnum);
    const std::uint32_t count = bound_slot_count(pg, first);
    for (std::uint32_t s = first; s < count; ++s) vek::set_slot_entry(pg, s, vek::slot_discarded);

    vek::store_u16(pg, off::tot_free_sp, vek::psize);
    vek::store_u16(pg, off::free_blk_ptr, vek::max_free_blk_ptr);
    zero_reserved(pg);

    if (std::int16_t r = check_control_records(page)) return r;
    copy_lsn_to_tail(pg);
    return 0;
}

std::int16_t bias_old(checked_page& page) {
    const vek::bytes pg = page.pg;
    set_lsn(pg, vek::lsn_salvaged);
    const std::uint32_t first = first_kept_slot(page.pnum);
    std::uint32_t count = bound_slot_count(pg, first);

    // First cut: the directory ends before the first entry that is no offset at all.
    for (std::uint32_t s = first; s < count; ++s) {
        const std::int16_t e = vek::load_i16(pg.data() + vek::slot_entry_offset(s));
        if (e != -1 && e != std::int16_t(vek::slot_discarded) && (e < 0 || e > std::int32_t(vek::highest_rec_offset()))) {
            count = s;
            break;
        }
    }
    // Second cut: ... or before the first entry that points into the directory.
    const std::int32_t limit = 2 * std::int32_t(count);
    for (std::uint32_t s = first; s < count; ++s) {
        const std::int16_t e = vek::load_i16(pg.data() + vek::slot_entry_offset(s));
        if (e > 0 && e < limit) {
            count = s;
            break;
        }
    }
    vek::store_u16(pg, off::slot_count, std::uint16_t(count));

    if (count == 0) {
        vek::store_u16(pg, off::tot_free_sp, vek::psize);
        vek::store_u16(pg, off::free_blk_ptr, vek::psize - 1);
    } else {
        vek::store_u16(pg, off::tot_free_sp, 0);
        vek::store_u16(pg, off::free_blk_ptr, std::uint16_t(2 * count - 1));
    }
    zero_reserved(pg);

    if (std::int16_t r = check_control_records(page)) return r;
    for (std::uint32_t s = first; s < count; ++s) {
        std::int16_t r = val_rec(page, s);
        if (r < 0) return r;
        if (r == r_bad_record) vek::set_slot_entry(pg, s, vek::slot_discarded);
    }
    if (std::int16_t r = chk_overlap(page); r < 0) return r;
    copy_lsn_to_tail(pg);
    return 0;
}

std::int16_t w_page(checked_page& page) {
    if (std::int16_t r = probe_stop(page)) return r;
    std::uint64_t pos = 0;
    std::uint16_t written = 0;
    std::int16_t st = vek::vek_chg_rw_ptr(glob.fh_dat, std::int64_t(vek::page_offset(page.pnum)), &pos);
    if (st == 0) st = vek::vek_write_file(glob.fh_dat, page.pg.data(), vek::page_size, vek::wo_flush, &written);
    if (st == 0) return 0;

    glob.e_status |= es_page_write;
    if (disk_full(st)) {
        glob.e_status |= es_disk_full;
        vek_error(page, msg::disk_full, 0);
    } else {
        vek_error(page, msg::os2_error, st);
    }
    return -1;
}

}  // namespace vekscan
