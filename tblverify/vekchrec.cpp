// SPDX-License-Identifier: Apache-2.0
// The checks of one page: the page header and tail, the data page header,
// then the slot directory and every record, with the contents of the table
// directory and of each table description met, and the total free space.
#include <algorithm>

#include "format/bytemap.hpp"
#include "vekchmsg.hpp"
#include "vektblverify.hpp"

namespace vektbl {

using namespace vek;

namespace {

void page_fault(const char* m) {
    line_page(m);
    report();
}

}  // namespace

void vekcdbps() {
    run_state& s = st();
    const cbytes pg(s.pg, vek::page_size);
    const bps_header h = page_header(pg);
    if (h.begoff != page_begoff) return page_fault(msg::bad_begoff);
    if (h.datlen != page_datlen) return page_fault(msg::bad_datlen);

    bool maybe_uninitialised = false;
    if (!tail_is_checksum(pg)) {
        const auto tail = load<lsn_id>(pg, std::size_t(h.begoff) + h.datlen);
        if (!(tail == h.pagelsn))
            page_fault(msg::lsn_mismatch);
        else if (h.pagelsn.is_zero())
            maybe_uninitialised = true;
    } else {
        const bool marked = (h.flag & pf_checksum_invalid) != 0;
        const bool right = checksum_ok(pg);
        if (marked && right)
            page_fault(msg::cks_marked);
        else if (!marked && !right)
            page_fault(msg::cks_wrong);
        else if (marked && !right)
            page_fault(msg::cks_marked_wrong);
    }
    if (s.errorfound) return;

    if (h.pagenumber != s.datpage) return page_fault(msg::bad_pagenumber);
    if (h.filetoken != s.filetoken) return page_fault(msg::bad_filetoken);
    if (h.filetype != ft_data) return page_fault(msg::bad_filetype);
    if ((h.flag & pf_signature) && h.signature != std::uint32_t(s.signature)) return page_fault(msg::bad_signature);

    if (maybe_uninitialised) {
        // A notice only: no dump, not counted, the page goes on to its checks.
        s.uninitial = 1;
        page_fault(msg::uninitialized);
    }
}

dms_pagehdr vekcddfh() {
    const cbytes pg(st().pg, vek::page_size);
    const std::uint32_t page_sz = std::uint32_t(page_header(pg).datlen) - sizeof(dms_pagehdr);
    const dms_pagehdr d = data_page_header(pg);
    if (d.slot_count > max_slot_count)
        page_fault(msg::slot_count);
    else if (d.tot_free_sp > page_sz)
        page_fault(msg::tot_free_sp);
    else if (d.free_blk_ptr > page_sz - 1)
        page_fault(msg::free_blk_ptr);
    else if (d.max_rec_sz > page_sz)
        page_fault(msg::max_rec_sz);
    return d;
}

namespace {

// The length rule of a column type in a table description, with the label
// and message of its fault.
struct length_rule {
    std::uint16_t type;
    const char* label;
    const char* message;
};

constexpr length_rule length_rules[] = {
    {ct_smallint, "Smallint", "Bad Length (d)"},   {ct_integer, "Integer", "Bad Length (e)"},
    {ct_decimal, "Decimal", "Bad Length (a)"},     {ct_float, "Float", "Bad Length (f)"},
    {ct_char, "Char", "Bad Length (b)"},           {ct_varchar, "Var", "Bad Length (g)"},
    {ct_vargraphic, "Var", "Bad Length (g)"},      {ct_longvarchar, "Longvar", "Bad Length (h)"},
    {ct_longvargraphic, "Longvar", "Bad Length (h)"}, {ct_date, "Date", "Bad Length (i)"},
    {ct_time, "Time", "Bad Length (j)"},           {ct_timestamp, "Timestamp", "Bad Length (k)"},
    {ct_graphic, "Graphic", "Bad Length (c)"},
};

// The column entries of a table description record met in the walk; true
// when a fault was reported.
bool check_description(const std::uint8_t* pg, std::size_t rec, std::uint16_t reclen) {
    const std::size_t body = rec + sizeof(dms_rechdr);
    const cbytes desc(pg + body, reclen - sizeof(dms_rechdr));  // the record lies in the page
    const unsigned numcols = desc[tdesc_body::numcols];
    run_state& s = st();
    for (s.cnt = 0; s.cnt < numcols; ++s.cnt) {
        const std::size_t entry = tdesc_column_offset(s.cnt);
        // An entry that would lie past the record is not read.
        if (!fits(entry, sizeof(dms_tdesc_col), desc.size())) {
            line_rec_c(msg::tdesc_length);
            report();
            return true;
        }
        const auto c = load<col_desc>(desc, entry);
        const length_rule* rule = nullptr;
        for (const auto& r : length_rules)
            if (r.type == c.type) rule = &r;
        if (!rule) {
            s.status = -1;
            line_col_c_sval(msg::bad_data_type, std::int16_t(c.type));
            report();
            return true;
        }
        if (!valid_length(c)) {
            s.status = -1;
            line_lbl_col_c_sval(rule->label, rule->message, c.length.clen());
            report();
            return true;
        }
        if (c.nullable != col_nullable && c.nullable != col_not_nullable) {
            line_col_c_uval(msg::desc_null, c.nullable);
            report();
            return true;
        }
    }
    return false;
}

// The contents of the table directory record.
bool check_directory(const std::uint8_t* pg, std::size_t rec) {
    const std::size_t body = rec + sizeof(dms_rechdr);
    const unsigned count = pg[body + tdir_body::count];
    if (count != 1) {
        line_page_val(msg::tdir_count, count);
        report();
        return true;
    }
    const std::uint16_t metaflg = load_u16(pg + body + tdir_body::metaflg);
    const std::uint32_t metatok = load_u32(pg + body + tdir_body::metatok);
    if ((metaflg == 0 && metatok != no_meta_index) || metaflg > 1) {
        line_page(msg::tdir_meta);
        report();
        return true;
    }
    return false;
}

bool rec_fault(const char* m) {
    line_rec(m);
    report();
    return true;
}

bool rec_fault_c(const char* m) {
    line_rec_c(m);
    report();
    return true;
}

// The records of the slots before `slot`, taken again in `map`: a page's
// checks end at its first fault, so every record before was taken (each
// place is still bounded before it is read).
auto earlier_records(const std::uint8_t* pg, std::uint16_t slot) {
    return [pg, slot](byte_map& map) {
        for (std::uint16_t s = 0; s < slot; ++s) {
            const std::uint16_t off = load_u16(pg + slot_entry_offset(s));
            if (off == slot_free || record_offset(off) + sizeof(dms_rechdr) > page_size) continue;
            const std::uint32_t end = std::uint32_t(off) + load_u16(pg + record_offset(off) + 2);
            map.take(off, std::min<std::uint32_t>(end, page_size));
        }
    };
}

// One slot; true when a fault was reported. `map` marks the bytes taken.
bool check_slot(const std::uint8_t* pg, const dms_pagehdr& d, std::uint32_t page_sz, std::uint16_t min_reclen,
                std::uint16_t& tot_free_sp, range_set& map) {
    const run_state& s = st();
    const std::uint16_t off = load_u16(pg + slot_entry_offset(s.slot));
    if (off == slot_free) return false;
    if (off <= d.free_blk_ptr) return rec_fault(msg::rec_free_blk);
    if (std::int16_t(off) > std::int32_t(page_sz) - 1 || std::int16_t(off) <= 0) return rec_fault(msg::rec_offset);
    if (std::uint32_t(off) + sizeof(dms_rechdr) > page_sz) return rec_fault(msg::rec_exceeds);
    const std::size_t rec = record_offset(off);
    const std::uint16_t reclen = load_u16(pg + rec + 2);
    if (reclen > page_sz || reclen == 0) return rec_fault(msg::rec_length);
    if (std::uint32_t(off) + reclen > page_sz) return rec_fault(msg::rec_exceeds);
    tot_free_sp = std::uint16_t(tot_free_sp - std::max(reclen, min_reclen));
    if (map.take(off, std::uint32_t(off) + reclen, earlier_records(pg, s.slot))) return rec_fault(msg::rec_overlap);

    switch (pg[rec]) {
        case rt_user: case rt_overflow: break;
        case rt_control:
            if (s.slot == 0 || (s.datpage == 0 && s.slot == 1)) return false;
            return rec_fault_c(msg::rec_control);
        case rt_pointer: return false;
        default: return rec_fault_c(msg::bad_data_type);
    }
    if (reclen < 9) return rec_fault(msg::rec_length);
    switch (pg[rec + sizeof(dms_rechdr) + row_layout::type]) {  // the same byte as a catalog record's type
        case 0:
            if (s.datpage == 0 && s.slot == 2) return check_directory(pg, rec);
            return check_description(pg, rec, reclen);
        case body_data_record: return vekchd_row(pg, rec, reclen);
        default: return rec_fault_c(msg::bad_data_type);
    }
}

}  // namespace

void vekcdrec(const std::uint8_t* node, const dms_pagehdr& d) {
    const std::uint32_t page_sz = std::uint32_t(page_header(cbytes(node, page_size)).datlen) - sizeof(dms_pagehdr);
    const std::uint16_t min_reclen = std::uint16_t((page_sz - 256) / 255);
    std::uint16_t tot_free_sp = std::uint16_t(page_sz - 2 * std::uint32_t(d.slot_count));
    range_set map;
    run_state& s = st();
    // The slot being checked is stored in the run state, for the report
    // lines, before each check that may report; a row the quick check
    // passes reports nothing.
    for (std::uint16_t slot = 0; slot < d.slot_count; ++slot) {
        // A sound record of a table data row passes every test of
        // check_slot up to its row checks; they are made here at once. A
        // slot that fails any of them goes through check_slot from the
        // start, which makes them in their order and reports the first
        // that fails.
        const std::uint16_t off = load_u16(node + slot_entry_offset(slot));
        if (off == slot_free) continue;
        if (off > d.free_blk_ptr && std::int16_t(off) > 0 && std::uint32_t(off) + sizeof(dms_rechdr) <= page_sz) {
            const std::size_t rec = record_offset(off);
            const std::uint16_t reclen = load_u16(node + rec + 2);
            if ((reclen >= 9) & (std::uint32_t(off) + reclen <= page_sz) & ((node[rec] & ~rt_overflow) == rt_user) &
                (node[rec + sizeof(dms_rechdr) + row_layout::type] == body_data_record)) {
                tot_free_sp = std::uint16_t(tot_free_sp - std::max(reclen, min_reclen));
                if (map.take(off, std::uint32_t(off) + reclen, earlier_records(node, slot))) {
                    s.slot = slot;
                    rec_fault(msg::rec_overlap);
                    return;
                }
                if (row_passes_quick(s.quick, s.dtoken, node, rec, reclen)) continue;
                s.slot = slot;
                if (vekchd_row(node, rec, reclen)) return;
                continue;
            }
        }
        s.slot = slot;
        if (check_slot(node, d, page_sz, min_reclen, tot_free_sp, map)) return;
    }
    s.slot = d.slot_count;
    if (d.tot_free_sp > tot_free_sp) page_fault(msg::free_space);
}

}  // namespace vektbl
