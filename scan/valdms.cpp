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

// A slot's entry and, when it names a record whose header lies in the
// page, the record's type and length.
struct slot_record {
    std::uint16_t entry = vek::slot_free;
    bool in_page = false;
    std::uint8_t type = 0;
    std::uint16_t length = 0;
};

inline slot_record read_slot(vek::cbytes pg, std::uint32_t i) {
    slot_record r;
    r.entry = vek::slot_entry(pg, i);
    if (!vek::slot_has_record(r.entry)) return r;
    const std::size_t rec = vek::record_offset(r.entry);
    if (!vek::fits(rec, sizeof(vek::dms_rechdr), pg.size())) return r;
    r.in_page = true;
    r.type = pg[rec + off::rec_type];
    r.length = vek::load_u16(pg, rec + off::rec_length);
    return r;
}

// The bytes [from, to) that a slot's record takes in the overlap map: from
// its slot offset for its length, cut at the end of the page. False when it
// takes none (no record, a record header outside the page, or length 0).
inline bool record_span(const slot_record& r, std::uint32_t& from, std::uint32_t& to) {
    if (!r.in_page) return false;
    from = r.entry;
    to = std::min<std::uint32_t>(from + r.length, vek::page_size);
    return to > from;
}
inline bool record_span(vek::cbytes pg, std::uint32_t i, std::uint32_t& from, std::uint32_t& to) {
    return record_span(read_slot(pg, i), from, to);
}

// Records in slot order, each clear of the one before it: all below it, or
// all above it. Such records are clear of all the others.
class records_in_order {
public:
    void add(std::uint32_t from, std::uint32_t to) {
        below_ = below_ && to <= last_from_;
        above_ = above_ && from >= last_to_;
        last_from_ = from;
        last_to_ = to;
    }
    bool clear() const { return below_ || above_; }

private:
    bool below_ = true, above_ = true;
    std::uint32_t last_from_ = 0xFFFFu, last_to_ = 0;
};

bool records_overlap(vek::cbytes pg, std::uint32_t count) {
    std::array<std::uint32_t, vek::max_slot_count + 1> ranges;  // start << 16 | end
    std::size_t n = 0;
    records_in_order order;
    for (std::uint32_t i = 0; i < count && i <= vek::max_slot_count; ++i) {
        std::uint32_t from, to;
        if (!record_span(pg, i, from, to)) continue;
        ranges[n++] = from << 16 | to;
        order.add(from, to);
    }
    if (order.clear()) return false;
    std::sort(ranges.begin(), ranges.begin() + std::ptrdiff_t(n));
    std::uint32_t reached = 0;
    for (std::size_t k = 0; k < n; ++k) {
        if ((ranges[k] >> 16) < reached) return true;
        reached = std::max(reached, ranges[k] & 0xFFFFu);
    }
    return false;
}

// The fault of slot `slot_index`'s record on page `pnum`: the message that
// reports it, or nullptr. The record lies in the page, its type is allowed
// where it is, a pointer record names a page of the file, its length is at
// most the block's size.
inline const char* record_fault(vek::cbytes pg, std::uint32_t pnum, std::uint32_t slot_index, const slot_record& r) {
    if (!vek::slot_has_record(r.entry)) return nullptr;
    if (!r.in_page) return msg::rec_offset;
    if (r.type & vek::rt_control) {
        const bool allowed = (pnum == 0 && slot_index <= 1) || (vek::is_fscr_page(pnum) && slot_index == 0);
        if (!allowed) return msg::rec_type_a;
    } else if (r.type & vek::rt_pointer) {
        const std::size_t rid_at = vek::record_offset(r.entry) + off::rec_body;
        if (!vek::fits(rid_at, 4, pg.size()) || vek::rid_page(vek::load_u32(pg, rid_at)) > glob.last_p)
            return msg::rec_type_b;
    }
    if (r.length > psize) return msg::rec_length;
    return nullptr;
}

// The checks of val_rec: a record's fault is reported.
std::int16_t check_record(checked_page& page, std::uint32_t slot_index) {
    const char* fault = record_fault(page.pg, page.pnum, slot_index, read_slot(page.pg, slot_index));
    if (!fault) return 0;
    return vek_error(page, fault, 0) ? -1 : r_bad_record;
}

constexpr std::uint32_t no_slot = ~0u;

// One pass over the slot directory of a page with at most 255 slots: the
// first entry that is no offset into the record space, and, on a page
// without control records (whose checks may change the directory first),
// the first record with a fault and whether the records lie in order. The
// checks then report from it in their own order; the pass itself changes
// nothing.
struct slot_survey {
    std::uint32_t bad_entry = no_slot;
    bool records_surveyed = false;
    std::uint32_t bad_record = no_slot;
    bool records_clear = false;

    slot_survey(vek::cbytes pg, std::uint32_t pnum, std::uint32_t slot_count) {
        records_surveyed = pnum != 0 && !vek::is_fscr_page(pnum);
        records_in_order order;
        for (std::uint32_t s = 0; s < slot_count; ++s) {
            const slot_record r = read_slot(pg, s);
            if (bad_entry == no_slot && !slot_entry_valid(std::int16_t(r.entry), slot_count)) bad_entry = s;
            if (!records_surveyed) continue;
            if (bad_record == no_slot && record_fault(pg, pnum, s, r)) bad_record = s;
            std::uint32_t from, to;
            if (record_span(r, from, to)) order.add(from, to);
        }
        records_clear = order.clear();
    }
};

// The records' checks in slot order up to the first fault, which is
// reported: 0, r_bad_record, or negative when the report failed.
std::int16_t check_records(checked_page& page, const slot_survey& survey, std::uint32_t slot_count) {
    if (survey.records_surveyed) return survey.bad_record == no_slot ? 0 : check_record(page, survey.bad_record);
    for (std::uint32_t s = 0; s < slot_count; ++s)
        if (std::int16_t r = check_record(page, s)) return r;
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
    const slot_survey survey(pg, page.pnum, too_many ? 0 : slot_count);
    if (survey.bad_entry != no_slot) {
        fault = true;
        if ((r = vek_error(page, msg::rec_offset, 0))) return r;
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
            // The first record with a fault is reported and the page repaired.
            r = check_records(page, survey, slot_count);
            if (r < 0) return r;
            if (r == r_bad_record && (r = repair(page))) return r;
        }
        if (!(page.status & ps_listed) && !(survey.records_surveyed && survey.records_clear)) {
            r = chk_overlap(page);
            if (r < 0) return r;
            if (r == r_overlap && (r = repair(page))) return r;
        }
    }

    if (page.status & (ps_reported | ps_listed)) return w_page(page);
    return 0;
}

}  // namespace vekscan
