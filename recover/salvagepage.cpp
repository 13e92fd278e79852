// SPDX-License-Identifier: Apache-2.0
#include "salvagepage.hpp"

#include <algorithm>

#include "format/datapage.hpp"
#include "format/pagestate.hpp"

namespace vekrecover {

using namespace vek;

namespace {

// The end of the block in a page buffer of `size` bytes.
constexpr std::size_t block_end(std::size_t size) { return std::min<std::size_t>(size, blk_offset + psize); }

// The smallest record that can hold a row: the record header and the body's
// type, token and fixed area length.
constexpr std::size_t min_row_record = sizeof(dms_rechdr) + row_layout::fixed;

}  // namespace

const char* found_text(found_by f) {
    switch (f) {
        case found_by::slot: return "slot";
        case found_by::freed_slot: return "freed-slot";
        case found_by::scan: return "scan";
        case found_by::pointer: return "pointer";
        case found_by::orphan: return "orphan";
    }
    return "";
}

const char* salvage_fault_text(const salvaged_value& v) {
    if (v.fault != value_fault::none) {
        switch (v.fault) {
            case value_fault::digit: return "digit";
            case value_fault::sign: return "sign";
            case value_fault::month: return "month";
            case value_fault::day: return "day";
            case value_fault::hour: return "hour";
            case value_fault::minute: return "minute";
            case value_fault::second: return "second";
            case value_fault::midnight: return "midnight";
            case value_fault::offset: return "offset";
            case value_fault::length: return "length";
            case value_fault::record: return "record";
            case value_fault::none: break;
        }
    }
    switch (v.shape) {
        case salvaged_value::shape_ok: return "";
        case salvaged_value::shape_absent: return "absent";
        case salvaged_value::shape_overruns: return "overruns";
        case salvaged_value::shape_indicator: return "null-indicator";
        case salvaged_value::shape_type: return "type";
    }
    return "";
}

bool decode_row(cbytes pg, std::size_t rec, const salvage_table& t, bool strict, salvaged_row& out) {
    const std::size_t end_of_block = block_end(pg.size());
    if (rec < blk_offset || !fits(rec, min_row_record, end_of_block)) return false;
    const std::uint8_t type = pg[rec];
    if (type != rt_user && type != rt_overflow) return false;
    const std::uint16_t len = load_u16(pg, rec + 2);
    if (len < min_row_record || !fits(rec, len, end_of_block)) return false;
    const std::size_t body = rec + sizeof(dms_rechdr);
    if (pg[body + row_layout::type] != body_data_record || pg[body + row_layout::ttoken] != t.ttoken) return false;

    row_decoder d(pg, rec, rec + len);
    if (strict && !d.row().fixed_in_record) return false;
    out.offset = rec;
    out.rec_type = type;
    out.rec_length = len;
    out.faults = 0;
    out.shape_fault = false;
    out.values.assign(t.columns.size(), salvaged_value{});
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
        const column_layout& c = t.columns[i];
        const column_facts f = d.next(c);
        salvaged_value& v = out.values[i];
        auto fault = [&](salvaged_value::shape_t shape, cbytes raw) {
            v.kind = salvaged_value::faulty;
            v.shape = shape;
            v.fault = f.fault;
            v.bytes = raw;
            ++out.faults;
        };
        switch (f.place) {
            case column_place::absent:
                if (c.nullable) {
                    v.kind = salvaged_value::null;
                } else {
                    if (strict) return false;
                    fault(salvaged_value::shape_absent, {});
                }
                continue;
            case column_place::encroached: case column_place::overruns:
                if (strict) return false;
                fault(salvaged_value::shape_overruns, {});
                continue;
            case column_place::present: break;
        }
        if (!c.known) {
            if (strict) return false;
            fault(salvaged_value::shape_type, {});
            continue;
        }
        if (f.null == null_state::bad) {
            if (strict) return false;
            fault(salvaged_value::shape_indicator, f.value);
            continue;
        }
        if (f.null == null_state::null) {
            v.kind = salvaged_value::null;
            continue;
        }
        if (f.fault != value_fault::none) {
            if (strict) return false;
            const bool placed = c.kind == value_kind::variable || c.kind == value_kind::long_field;
            fault(salvaged_value::shape_ok, placed && f.data_in_record ? f.data : f.value);
            continue;
        }
        switch (c.kind) {
            case value_kind::long_field: v.kind = salvaged_value::unavailable; break;
            case value_kind::variable:
                v.kind = salvaged_value::value;
                v.bytes = f.data;
                break;
            default:
                v.kind = salvaged_value::value;
                v.bytes = f.value;
                break;
        }
    }
    // The columns account for the fixed area exactly, and the variable data
    // fit the variable area.
    const bool fixed_exact = d.row().fixed_in_record && d.position() == d.row().fixlen;
    const bool variable_fits = d.row().fixed_in_record && d.variable_bytes() <= d.row().room - d.row().fixlen;
    if (!fixed_exact || !variable_fits) {
        if (strict) return false;
        out.shape_fault = true;
    }
    return true;
}

page_rows find_rows(cbytes pg, std::uint32_t pageno, const salvage_table& t) {
    page_rows out;
    const std::size_t end_of_block = block_end(pg.size());
    if (pg.size() < blk_offset) return out;

    // Byte ranges of the page that records reached through slots (and a
    // sound slot directory) hold: the scan does not look inside them.
    std::vector<std::pair<std::size_t, std::size_t>> held;
    const std::uint16_t count = load_u16(pg, pagehdr_offset);
    std::uint32_t slots = 0;
    if (count <= max_slot_count && fits(blk_offset, 2 * std::size_t(count), end_of_block)) {
        slots = count;
        held.emplace_back(blk_offset, blk_offset + 2 * std::size_t(count));
    } else {
        // A slot count the page cannot hold: read the entries that lie in the block.
        slots = std::uint32_t(std::min<std::size_t>(max_slot_count, (end_of_block - blk_offset) / 2));
        ++out.slot_faults;
    }

    // The control records of page 0 and of a free space page are held too,
    // but are no rows.
    const std::uint32_t first_row = first_row_slot(pageno);
    for (std::uint32_t s = 0; s < slots; ++s) {
        const std::uint16_t e = slot_entry(pg, s);
        if (!slot_has_record(e)) continue;
        const std::size_t rec = record_offset(e);
        if (e > highest_rec_offset() || !fits(rec, sizeof(dms_rechdr), end_of_block)) {
            if (s >= first_row) ++out.slot_faults;
            continue;
        }
        const std::uint8_t type = pg[rec];
        const std::uint16_t len = load_u16(pg, rec + 2);
        if (len < sizeof(dms_rechdr) || !fits(rec, len, end_of_block)) {
            if (s >= first_row) ++out.slot_faults;
            continue;
        }
        held.emplace_back(rec, rec + len);
        if (s < first_row) continue;
        if (type == rt_pointer) {
            if (len >= pointer_rec_length) out.pointers.push_back({s, load_u32(pg, rec + sizeof(dms_rechdr))});
            else ++out.slot_faults;
            continue;
        }
        if (type == rt_control && s == 0) continue;  // a free space control record
        const bool seen = std::any_of(out.rows.begin(), out.rows.end(),
                                      [&](const salvaged_row& r) { return r.offset == rec; });
        if (seen) continue;  // two slots naming one record give one row
        salvaged_row row;
        if (!decode_row(pg, rec, t, false, row)) {
            // A catalog record (the description moved off page 0) is no fault.
            const bool catalog = type == rt_user && len > sizeof(dms_rechdr) &&
                                 pg[rec + sizeof(dms_rechdr) + row_layout::type] == 0;
            if (!catalog) ++out.slot_faults;
            continue;
        }
        row.page = pageno;
        row.slot = int(s);
        row.how = found_by::slot;
        out.rows.push_back(std::move(row));
    }

    // The scan: every place no held range covers, lowest first; a row found
    // is stepped over whole. Records that slots reach and that share bytes
    // are slot faults too, two slots naming one record among them.
    std::sort(held.begin(), held.end());
    for (std::size_t i = 1; i < held.size(); ++i)
        if (held[i].first < held[i - 1].second) ++out.slot_faults;
    std::size_t next_held = 0;
    std::size_t o = blk_offset;
    while (o + min_row_record <= end_of_block) {
        while (next_held < held.size() && held[next_held].second <= o) ++next_held;
        if (next_held < held.size() && held[next_held].first <= o) {
            o = held[next_held].second;
            continue;
        }
        const std::size_t room_end = next_held < held.size() ? held[next_held].first : end_of_block;
        // A cheap look first: a user or overflow record holding a table data
        // record of the table's token, not reaching into a held range.
        const std::uint8_t type = pg[o];
        if (type == rt_pointer && load_u16(pg, o + 2) == pointer_rec_length &&
            fits(o, pointer_rec_length, room_end)) {
            // A pointer record no slot leads to: the place of a moved row.
            const std::uint32_t rid = load_u32(pg, o + sizeof(dms_rechdr));
            if (rid_page(rid) != pageno && rid_slot(rid) < max_slot_count) out.pointers.push_back({0, rid, true});
        }
        if ((type == rt_user || type == rt_overflow) && pg[o + 4 + row_layout::type] == body_data_record &&
            pg[o + 4 + row_layout::ttoken] == t.ttoken) {
            const std::uint16_t len = load_u16(pg, o + 2);
            salvaged_row row;
            if (len >= min_row_record && fits(o, len, room_end) && decode_row(pg, o, t, true, row)) {
                row.page = pageno;
                row.how = found_by::scan;
                out.rows.push_back(std::move(row));
                o += len;
                continue;
            }
        }
        ++o;
    }
    std::sort(out.rows.begin(), out.rows.end(),
              [](const salvaged_row& a, const salvaged_row& b) { return a.offset < b.offset; });
    return out;
}

}  // namespace vekrecover
