// SPDX-License-Identifier: Apache-2.0
// Finding the rows of one data page, sound or damaged, and decoding their
// columns under the table description: the rows the slot directory reaches,
// and the rows a scan of the block finds where no slot leads (a page that a
// repair emptied keeps its records' bytes; only the slots were discarded).
//
// A record reached through a slot is a row when it is a user or overflow
// record of a table data record of the table's token; whatever its columns
// hold, it is given back, each value judged by its rule. A record found by
// scanning must prove itself a row: a plausible header, a body of the
// table's token whose fixed area holds exactly the columns the description
// gives (every column present or, when nullable, absent), every null
// indicator 0 or 1, every variable place inside the record and every value
// valid. Scanned records never overlap a record a slot reaches, nor each
// other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/bytes.hpp"
#include "format/row.hpp"
#include "format/rowdecode.hpp"

namespace vekrecover {

// What decoding needs of the table.
struct salvage_table {
    std::vector<vek::column_layout> columns;  // in description order
    std::uint8_t ttoken = 0;                  // the table token rows carry
};

// How a row was found on its page.
enum class found_by : std::uint8_t {
    slot,        // a slot entry holds its offset
    freed_slot,  // found by scanning; the index names a slot of the page that is free or discarded
    scan,        // found by scanning
    pointer,     // an overflow record reached through a pointer record on another page
    orphan,      // an overflow record on a page not read that no pointer record leads to:
                 // its home, on a damaged page, was lost
};
inline constexpr std::size_t found_kinds = 5;

const char* found_text(found_by f);  // "slot", "freed-slot", "scan", "pointer", "orphan"

// One column of a salvaged row.
struct salvaged_value {
    enum kind_t : std::uint8_t {
        value,        // a value its rule finds valid (or a type without a rule)
        null,         // null, or absent (the row stops before it)
        faulty,       // present, but its bytes break its rule or lie outside the record
        unavailable,  // a long string: the row holds only a descriptor of a value kept elsewhere
    };
    // Why a faulty value is faulty when no value rule says it: the column
    // does not lie where the description places it.
    enum shape_t : std::uint8_t {
        shape_ok,
        shape_absent,     // a column that may not be null is absent: the row stops before it
        shape_overruns,   // it runs past the fixed area, or the fixed area past the record
        shape_indicator,  // its null indicator is neither 0 nor 1
        shape_type,       // its type is none the rules know
    };
    kind_t kind = null;
    vek::value_fault fault = vek::value_fault::none;  // the rule's verdict on a faulty value
    shape_t shape = shape_ok;
    vek::cbytes bytes;  // value: the fixed bytes or the variable data; faulty: the bytes as they lie
};

struct salvaged_row {
    std::uint32_t page = 0;
    std::size_t offset = 0;  // page byte offset of the record header
    int slot = -1;           // the slot that holds its offset; -1 when none is known
    std::uint8_t rec_type = 0;
    std::uint16_t rec_length = 0;
    found_by how = found_by::slot;
    std::uint32_t via_rid = 0;  // found through a pointer: the record identifier of the pointer record
    bool via_slot_known = true; // ... whose slot is known (not for a pointer record found by scanning)
    std::vector<salvaged_value> values;  // one per column of the description
    unsigned faults = 0;                 // faulty values
    bool shape_fault = false;  // the columns do not fill the fixed area exactly, or the
                               // variable data overfill the variable area

    bool faulty() const { return faults != 0 || shape_fault; }
};

// A word for why a value is faulty: the rule's ("month", "digit", "offset")
// or the column's place ("absent", "overruns", "null-indicator", "type").
const char* salvage_fault_text(const salvaged_value& v);

// A pointer record of the page: its slot and the record identifier it
// holds. One found by scanning (its slot discarded by a repair) has no slot
// and proves itself only when it leads to an overflow record.
struct pointer_ref {
    std::uint32_t slot = 0;
    std::uint32_t rid = 0;
    bool scanned = false;
};

struct page_rows {
    std::vector<salvaged_row> rows;        // in the order of their offsets
    std::vector<pointer_ref> pointers;     // pointer records reached through slots
    // Slots whose entry or record is wrong: an offset or a record outside the
    // block, a record that is no row's where a row belongs, records that overlap.
    unsigned slot_faults = 0;
};

// Decodes the record [rec, rec + its length) of `pg` as a row of `t`;
// false when it is not one: outside the block, not a user or overflow
// record, not a table data record of the table's token. `strict` asks the
// scan's proof (see above) and refuses a row with any fault.
bool decode_row(vek::cbytes pg, std::size_t rec, const salvage_table& t, bool strict, salvaged_row& out);

// The rows of page `pageno` (a whole page; a shorter buffer is read as far
// as it goes). The values' bytes point into `pg`.
page_rows find_rows(vek::cbytes pg, std::uint32_t pageno, const salvage_table& t);

}  // namespace vekrecover
