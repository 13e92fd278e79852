// SPDX-License-Identifier: Apache-2.0
// Data page checks: the data page header, the slot directory, each record's
// type and length and record overlaps; then the control records, the
// repair when one is called for, and the write-back.
#include <algorithm>
#include <array>

#include "vekscan.hpp"

namespace vekscan {

namespace {

constexpr std::int32_t psize = vek::psize;
constexpr std::int16_t slot_discarded_signed = std::int16_t(vek::slot_discarded);

// True when a slot entry (as a signed value) is free, discarded or an offset
// inside the record space of a page with `slot_count` slots.
bool slot_entry_valid(std::int16_t e, std::uint32_t slot_count) {
    return e == -1 || e == slot_discarded_signed ||
           (e >= std::int32_t(vek::lowest_rec_offset(slot_count)) && e <= std::int32_t(vek::highest_rec_offset()));
}

// The bytes [from, to) that slot `i`'s record takes in the overlap map: from
// its slot offset for its length, cut at the end of the page. False when it
// takes none (no record, a record header outside the page, or length 0).
bool record_span(vek::cbytes pg, std::uint32_t i, std::uint32_t& from, std::uint32_t& to) {
    const std::uint16_t e = vek::slot_entry(pg, i);
    if (!vek::slot_has_record(e)) return false;
    const std::size_t rec = vek::record_offset(e);
    if (!vek::fits(rec, sizeof(vek::dms_rechdr), pg.size())) return false;
    from = e;
    to = std::min<std::uint32_t>(from + vek::load_u16(pg, rec + off::rec_length), vek::page_size);
    return to > from;
}

// True when two records of the page share a byte of the overlap map. The
// records' byte ranges (those chk_overlap walks), sorted by their start, overlap exactly when one starts before the
// end of an earlier one. This settles the common case, a page without
// overlaps, without the byte walk; a page with an overlap gets the walk,
// which finds it and discards what it must.
bool records_overlap(vek::cbytes pg, std::uint32_t count) {
    std::array<std::uint32_t, vek::max_slot_count + 1> ranges;  // start << 16 | end
    std::size_t n = 0;
    for (std::uint32_t i = 0; i < count && i <= vek::max_slot_count; ++i) {
        std::uint32_t from, to;
        if (record_span(pg, i, from, to)) ranges[n++] = from << 16 | to;
    }
    std::sort(ranges.begin(), ranges.begin() + std::ptrdiff_t(n));
    std::uint32_t reached = 0;
    for (std::size_t k = 0; k < n; ++k) {
        if ((ranges[k] >> 16) < reached) return true;
        reached = std::max(reached, ranges[k] & 0xFFFFu);
    }
    return false;
}

// The checks of val_rec, which the loop of val_dms over a page's slots makes
// without a call for each.
std::int16_t check_record(checked_page& page, std::uint32_t slot_index) {
    const vek::cbytes pg = page.pg;
    const std::uint16_t e = vek::slot_entry(pg, slot_index);
    if (!vek::slot_has_record(e)) return 0;

    const std::size_t rec = vek::record_offset(e);
    if (!vek::fits(rec, sizeof(vek::dms_rechdr), pg.size()))
        return vek_error(page, msg::rec_offset, 0) ? -1 : r_bad_record;
    const std::uint8_t type = pg[rec + off::rec_type];
    std::int16_t r;

    if (type & vek::rt_control) {
        const bool allowed = (page.pnum == 0 && slot_index <= 1) || (vek::is_fscr_page(page.pnum) && slot_index == 0);
        if (!allowed) return (r = vek_error(page, msg::rec_type_a, 0)) ? r : r_bad_record;
    } else if (type & vek::rt_pointer) {
        const std::size_t rid_at = rec + off::rec_body;
        if (!vek::fits(rid_at, 4, pg.size()) || vek::rid_page(vek::load_u32(pg, rid_at)) > glob.last_p)
            return (r = vek_error(page, msg::rec_type_b, 0)) ? r : r_bad_record;
    }
    if (vek::load_u16(pg, rec + off::rec_length) > psize)
        return (r = vek_error(page, msg::rec_length, 0)) ? r : r_bad_record;
    return 0;
}

}  // namespace

std::int16_t val_rec(checked_page& page, std::uint32_t slot_index) { return check_record(page, slot_index); }

std::int16_t chk_overlap(checked_page& page) {
    const vek::bytes pg = page.pg;
    if (!records_overlap(pg, vek::load_u16(pg, off::slot_count))) return 0;
    constexpr std::uint16_t map_free = 0x100;  // no slot number
    std::array<std::uint16_t, 4096> map;
    map.fill(map_free);

    std::int16_t result = 0;
    const std::uint32_t count = vek::load_u16(pg, off::slot_count);
    for (std::uint32_t i = 0; i < count && i <= vek::max_slot_count; ++i) {
        std::uint32_t from, to;
        if (!record_span(pg, i, from, to)) continue;
        for (std::uint32_t b = from; b < to; ++b) {
            if (map[b] == map_free) {
                map[b] = std::uint16_t(i);
                continue;
            }
            if (result == 0) {
                if (std::int16_t r = vek_error(page, msg::overlap, 0)) return r;
                result = r_overlap;
                if (!(page.status & ps_listed)) return r_overlap;
            }
            vek::set_slot_entry(pg, i, vek::slot_discarded);
            vek::set_slot_entry(pg, map[b], vek::slot_discarded);
        }
    }
    return result;
}

std::int16_t val_dms(checked_page& page) {
    const auto pg = page.pg;
    std::int16_t r;
    bool fault = false;

    if (vek::load_u16(pg, off::max_rec_sz) > psize - 2) {
        if ((r = vek_error(page, msg::dms_maxrec, 0))) return r;
        vek::store_u16(pg, off::max_rec_sz, 0);
    }
    const std::uint32_t slot_count = vek::load_u16(pg, off::slot_count);
    const bool too_many = slot_count > vek::max_slot_count;
    if (too_many) {
        fault = true;
        if ((r = vek_error(page, msg::dms_slotcount, 0))) return r;
    }
    if (vek::load_u16(pg, off::tot_free_sp) > psize) {
        fault = true;
        if ((r = vek_error(page, msg::dms_freesp, 0))) return r;
    }
    if (vek::load_u16(pg, off::free_blk_ptr) > psize - 1) {
        fault = true;
        if ((r = vek_error(page, msg::dms_freeptr, 0))) return r;
    }
    if (!too_many) {
        for (std::uint32_t s = 0; s < slot_count; ++s) {
            if (!slot_entry_valid(std::int16_t(vek::slot_entry(pg, s)), slot_count)) {
                fault = true;
                if ((r = vek_error(page, msg::rec_offset, 0))) return r;
                break;
            }
        }
    }

    if (fault || (page.status & (ps_damaged | ps_uninit))) {
        if ((r = repair(page))) return r;
    } else {
        if (page.pnum == 0) {
            r = page_0(page);
            if (r < 0) return r;
            if (r == r_needs_repair && (r = repair(page))) return r;
        } else if (vek::is_fscr_page(page.pnum)) {
            if ((r = fscr(page)) < 0) return r;
        }
        if (!(page.status & ps_listed)) {
            for (std::uint32_t s = 0; s < slot_count; ++s) {
                r = check_record(page, s);
                if (r < 0) return r;
                if (r == r_bad_record) {
                    if ((r = repair(page))) return r;
                    break;
                }
            }
        }
        if (!(page.status & ps_listed)) {
            r = chk_overlap(page);
            if (r < 0) return r;
            if (r == r_overlap && (r = repair(page))) return r;
        }
    }

    if (page.status & (ps_reported | ps_listed)) return w_page(page);
    return 0;
}

}  // namespace vekscan
