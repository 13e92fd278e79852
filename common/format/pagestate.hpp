// SPDX-License-Identifier: Apache-2.0
// What a data file's page is by its page header, its tail, its data page
// header and its slot directory alone: the tests behind the states of the
// page map. No record is read but for the record and body type of a home slot
// when the rows are counted, and no column is read at all, so that one quick
// pass over a file gives every page's state.
//
// Each test looks at one structure and names the first rule it finds broken;
// a page that breaks several rules shows the first test that fails in the
// order header, tail, layout.
#pragma once

#include <cstdint>
#include <optional>

#include "format/control.hpp"
#include "format/datapage.hpp"
#include "format/page.hpp"
#include "format/row.hpp"

namespace vek {

// --- the page header -----------------------------------------------------------

// What the header of page `number` of a data file must hold. The token is
// that of the file's name when the name gives one; the signature that of the
// database when it is known. Without them those fields are not checked.
struct header_expect {
    std::uint64_t number = 0;
    std::optional<std::uint16_t> token;
    std::optional<std::uint32_t> signature;
};

// The first field of a page header that is wrong, in the order the fields
// are checked.
enum class header_fault : std::uint8_t {
    none,
    begoff,      // begoff is not 50
    datlen,      // datlen is not 4040
    revnum,      // the revision number is neither 0x0100 nor 0xD100
    pagenumber,  // the page number is not the page's place in the file
    filetoken,   // the file token is not the one the file's name gives
    filetype,    // the file type is not a data file's (0x00, or 0x80 for a temporary table)
    signature,   // flag bit 0x02 is set and the signature is not the database's
};

constexpr bool is_data_file_type(std::uint8_t t) { return t == ft_data || t == ft_temp_data; }
constexpr bool is_known_revision(std::uint16_t r) { return r == revnum_standard || r == revnum_alternative; }

inline header_fault data_header_fault(cbytes pg, const header_expect& want) {
    if (pg.size() < page_size) return header_fault::begoff;
    const bps_header h = page_header(pg);
    if (h.begoff != page_begoff) return header_fault::begoff;
    if (h.datlen != page_datlen) return header_fault::datlen;
    if (!is_known_revision(h.revnum)) return header_fault::revnum;
    if (h.pagenumber != want.number) return header_fault::pagenumber;
    if (want.token && h.filetoken != *want.token) return header_fault::filetoken;
    if (!is_data_file_type(h.filetype)) return header_fault::filetype;
    if (want.signature && (h.flag & pf_signature) && h.signature != *want.signature) return header_fault::signature;
    return header_fault::none;
}

// --- the tail --------------------------------------------------------------------

enum class tail_fault : std::uint8_t {
    none,
    lsn_copy,        // LSN form: the copy at begoff + datlen differs from the header's (or lies outside the page)
    checksum,        // checksum form: the checksum does not match the page
    marked_invalid,  // flag bit 0x04 set: the page's checksum is marked invalid (either form)
};

// The tail's form is read from the word at 4090 (0xFFFF: the checksum form).
// The copy of the log sequence number is looked for where begoff and datlen
// place it, so that the test stands on its own; on a page whose header is
// right that is byte 4090.
inline tail_fault page_tail_fault(cbytes pg) {
    if (pg.size() < page_size) return tail_fault::lsn_copy;
    const bps_header h = page_header(pg);
    if (tail_is_checksum(pg)) {
        if (!checksum_ok(pg)) return tail_fault::checksum;
    } else {
        const std::size_t at = std::size_t(h.begoff) + h.datlen;
        if (!fits(at, sizeof(lsn_id), page_size) || !(load<lsn_id>(pg, at) == h.pagelsn)) return tail_fault::lsn_copy;
    }
    if (h.flag & pf_checksum_invalid) return tail_fault::marked_invalid;
    return tail_fault::none;
}

// --- the data page header and the slot directory -----------------------------

enum class layout_fault : std::uint8_t {
    none,
    slot_count,    // more than 255 slots: the directory would not be the page's
    tot_free_sp,   // tot_free_sp above the block (4020)
    free_blk_ptr,  // free_blk_ptr past the block's last byte (4019)
    max_rec_sz,    // max_rec_sz above the largest record a block holds (4018)
    slot_offset,   // a slot is neither free (0xFFFF), discarded (0xFEFE) nor a record
                   // offset from the directory's end (2 x slot_count) to 4012 (psize - 8)
};

// True when a slot entry is free, discarded, or the offset of a record
// header that lies in the block after a directory of `slot_count` slots.
constexpr bool slot_entry_in_bounds(std::uint16_t e, std::uint32_t slot_count) {
    return !slot_has_record(e) || (e >= lowest_rec_offset(slot_count) && e <= highest_rec_offset());
}

// Reads the data page header at begoff 50 and the directory after it: the
// block is the one a data page of datlen 4040 has.
inline layout_fault data_layout_fault(cbytes pg) {
    if (pg.size() < page_size) return layout_fault::slot_count;
    const dms_pagehdr d = data_page_header(pg);
    if (d.slot_count > max_slot_count) return layout_fault::slot_count;
    if (d.tot_free_sp > psize) return layout_fault::tot_free_sp;
    if (d.free_blk_ptr > max_free_blk_ptr) return layout_fault::free_blk_ptr;
    if (d.max_rec_sz > max_rec_sz_limit) return layout_fault::max_rec_sz;
    for (std::uint32_t s = 0; s < d.slot_count; ++s)
        if (!slot_entry_in_bounds(slot_entry(pg, s), d.slot_count)) return layout_fault::slot_offset;
    return layout_fault::none;
}

// --- what the page holds ------------------------------------------------------

// Page 0 and every 500th page hold the file's control records.
constexpr bool is_control_page(std::uint64_t n) { return n == 0 || is_fscr_page(n); }

// True when no slot of the directory holds a record (every slot free or
// discarded, or no slot at all). For a page whose layout is sound.
inline bool holds_no_record(cbytes pg) {
    const std::uint16_t count = load_u16(pg, pagehdr_offset);
    for (std::uint32_t s = 0; s < count && s <= max_slot_count; ++s)
        if (slot_has_record(slot_entry(pg, s))) return false;
    return true;
}

// The slots of the control and catalog records, which are never rows:
// page 0 slots 0 to 3 (the data file header, the free space control record,
// the table directory and the table description or the pointer to it), and
// slot 0 of every 500th page (its free space control record).
constexpr std::uint32_t first_row_slot(std::uint64_t n) {
    if (n == 0) return 4;
    if (is_fscr_page(n)) return 1;
    return 0;
}

// The rows whose home is page `n`: slots from the first row slot whose record
// is a pointer record (a moved row counts at its home, its overflow record
// not again) or a user record whose body is a table data record (body type
// 1; body type 0 is a catalog record, a description moved off page 0). For a
// page whose layout is sound: each record header then lies inside the block.
inline std::uint32_t rows_at_home(cbytes pg, std::uint64_t n) {
    const std::uint16_t count = load_u16(pg, pagehdr_offset);
    std::uint32_t rows = 0;
    for (std::uint32_t s = first_row_slot(n); s < count && s <= max_slot_count; ++s) {
        const std::uint16_t e = slot_entry(pg, s);
        const std::size_t rec = record_offset(e);
        if (!slot_has_record(e) || !fits(rec, sizeof(dms_rechdr) + 1, pg.size())) continue;
        const std::uint8_t type = pg[rec];
        if (type == rt_pointer || (type == rt_user && pg[rec + sizeof(dms_rechdr) + row_layout::type] == body_data_record))
            ++rows;
    }
    return rows;
}

// --- words -----------------------------------------------------------------------

constexpr const char* fault_words(header_fault f) {
    switch (f) {
        case header_fault::none: return "none";
        case header_fault::begoff: return "begoff not 50";
        case header_fault::datlen: return "datlen not 4040";
        case header_fault::revnum: return "revision number not 0x0100 or 0xD100";
        case header_fault::pagenumber: return "page number not the page's place";
        case header_fault::filetoken: return "file token not the name's";
        case header_fault::filetype: return "file type not a data file's";
        case header_fault::signature: return "signature not the database's";
    }
    return "";
}
constexpr const char* fault_words(tail_fault f) {
    switch (f) {
        case tail_fault::none: return "none";
        case tail_fault::lsn_copy: return "tail copy of the log sequence number differs";
        case tail_fault::checksum: return "checksum wrong";
        case tail_fault::marked_invalid: return "checksum marked invalid (flag 0x04)";
    }
    return "";
}
constexpr const char* fault_words(layout_fault f) {
    switch (f) {
        case layout_fault::none: return "none";
        case layout_fault::slot_count: return "slot count above 255";
        case layout_fault::tot_free_sp: return "tot_free_sp above 4020";
        case layout_fault::free_blk_ptr: return "free_blk_ptr above 4019";
        case layout_fault::max_rec_sz: return "max_rec_sz above 4018";
        case layout_fault::slot_offset: return "slot offset outside the block";
    }
    return "";
}

}  // namespace vek
