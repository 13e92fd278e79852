// SPDX-License-Identifier: Apache-2.0
// The slot walk of a dumped page and the record dump of every column type.
// Every offset and length read from the page is checked before the bytes it
// names are touched; a failed check is printed in place of the value and the
// walk goes on. The row decoder (format/rowdecode.hpp) gives the facts of
// each column; this walk prints them by the dump's own rules.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "dumpdtoa.hpp"
#include "format/rowdecode.hpp"
#include "vekdump.hpp"

namespace vekdump {

using namespace vek;

namespace {

constexpr std::size_t piece_size = 40;
constexpr std::uint16_t min_user_record = 11;

// "\n\t\t\t\t%s = %s" with "Value" and "NULL"
template <class W>
void null_value(W& w) {
    w.put("\n\t\t\t\t");
    w.put(msg::value);
    w.put(" = ");
    w.put(msg::null);
}

// "\n\t\t\t\tValue = "
template <class W>
void value_prefix(W& w) {
    w.put("\n\t\t\t\t");
    w.put(msg::value);
    w.put(" = ");
}

// The most bytes `char_pieces` writes of `n` bytes of data.
constexpr std::size_t char_pieces_most(std::size_t n) {
    return n + (n + piece_size - 1) / piece_size * msg::value_first.size();
}
static_assert(msg::value_first.size() == msg::value_more.size());

// Character data in pieces of at most 40 bytes; each piece is text up to its
// first NUL byte.
template <class W>
void char_pieces(W& w, cbytes data) {
    for (std::size_t i = 0; i < data.size(); i += piece_size) {
        w.put(i == 0 ? msg::value_first : msg::value_more);
        const cbytes piece = data.subspan(i, std::min(piece_size, data.size() - i));
        const char* c = reinterpret_cast<const char*>(piece.data());  // text, printed as it lies
        const void* nul = std::memchr(c, 0, piece.size());
        w.put(std::string_view(c, nul ? std::size_t(static_cast<const char*>(nul) - c) : piece.size()));
    }
}

// Columns whose absence from a short record prints the NULL value line.
bool absent_prints_null(std::uint16_t type) {
    switch (type) {
        case ct_smallint: case ct_integer: case ct_decimal: case ct_float: case ct_char: case ct_varchar:
        case ct_date: case ct_time: case ct_timestamp:
            return true;
        default:
            return false;
    }
}

// False when the described length cannot hold the value the type is read
// as: floating point and timestamp must be exact, the others at least as
// long as the value. `bytes` is the column's value length in the fixed area.
bool length_ok(std::uint16_t type, std::uint32_t bytes) {
    switch (type) {
        case ct_float: return bytes == 8;
        case ct_timestamp: return bytes == 10;
        case ct_smallint: return bytes >= 2;
        case ct_integer: case ct_date: return bytes >= 4;
        case ct_time: return bytes >= 3;
        default: return true;
    }
}

template <class W>
void time_value(W& w, const std::uint8_t* v) {
    const bcd_time t = decode_time(v);
    unsigned hour = unsigned(t.hour);
    bool pm = false;
    if (hour == 0 || hour == 24) hour = 12;
    else if (hour == 12) pm = true;
    else if (hour > 12) hour -= 12, pm = true;
    value_prefix(w);
    w.z(hour, 2);
    w.put(":");
    w.z(unsigned(t.minute), 2);
    w.put(":");
    w.z(unsigned(t.second), 2);
    w.put(pm ? msg::pm : msg::am);
}

template <class W>
void date_value(W& w, const std::uint8_t* v) {
    const bcd_date d = decode_date(v);
    value_prefix(w);
    w.z(unsigned(d.month), 2);
    w.put("/");
    w.z(unsigned(d.day), 2);
    w.put("/");
    w.z(unsigned(d.year), 4);
}

template <class W>
void timestamp_value(W& w, const std::uint8_t* v) {
    const bcd_date d = decode_date(v);
    const bcd_time t = decode_time(v + 4);
    value_prefix(w);
    w.z(unsigned(d.year), 4);
    w.put("-");
    w.z(unsigned(d.month), 2);
    w.put("-");
    w.z(unsigned(d.day), 2);
    w.put("-");
    w.z(unsigned(t.hour), 2);
    w.put(".");
    w.z(unsigned(t.minute), 2);
    w.put(".");
    w.z(unsigned(t.second), 2);
    w.put(".");
    w.z(std::uint64_t(decode_micro(v + 7)), 6);
}

// The most bytes `fixed_value` writes but for character data, with the room
// its writer needs: a decimal of the largest precision, its sign, its point
// and its NUL after the value line's opening, or the value line's opening
// and the 64 bytes of room of a floating point value.
constexpr std::size_t fixed_value_most = 255 + 3 + 16;
static_assert(msg::value_first.size() + 64 <= fixed_value_most);

// The value of a present, not null column of a fixed-size type, whose
// described length `length_ok` has passed: `v` holds at least the bytes the
// type is read as.
template <class W>
void fixed_value(W& w, const column_layout& c, cbytes v) {
    switch (c.desc.type) {
        case ct_smallint:
            value_prefix(w);
            w.i(std::int16_t(load_u16(v, 0)));
            break;
        case ct_integer:
            value_prefix(w);
            w.i(std::int32_t(load_u32(v, 0)));
            break;
        case ct_float:
            value_prefix(w);
            w.real(load<double>(v, 0));
            break;
        case ct_decimal: {
            // The value holds the precision's bytes; the text is the sign,
            // the digits and the point.
            const auto dl = c.desc.length.dlen();
            w.put(msg::value_first);
            w.decimal(v.data(), dl.m, dl.n);
            break;
        }
        case ct_time: time_value(w, v.data()); break;
        case ct_date: date_value(w, v.data()); break;
        case ct_timestamp: timestamp_value(w, v.data()); break;
        case ct_char: char_pieces(w, v); break;
        default: break;
    }
}

// The columns of a table data record whose description is loaded, as the
// decoder `d` of the record gives them. The decoder reports facts; what the
// dump makes of them is its own:
// - a column the row stops before prints NULL (for the types of
//   `absent_prints_null`), and so does one the null indicator before it
//   already lay past the fixed area for (encroached): both are absent here;
// - the described length is judged (`length_ok`) before a value is read;
// - a null indicator past the record's end ends the row: the decoder reads
//   it where it lies, the dump prints no value it cannot bound;
// - an indicator other than 0 or 1 prints the value, as not null;
// - values are printed as they lie, judged by no value rule; of variable
//   data only a place outside the variable area or past the record is
//   printed, never a length above the column's;
// - long fields and graphic strings are stepped over, their indicators unread.
// The text of one column of a row, heading first; false when the row ends
// with it.
template <class W>
bool column_text(W& w, const column_plan& p, const column_facts& v) {
    w.put(p.heading);
    switch (v.place) {
        case column_place::absent: case column_place::encroached:
            if (p.absent_null) null_value(w);
            return true;
        case column_place::overruns:
            w.put(msg::column_exceeds);
            return false;
        case column_place::present: break;
    }
    switch (p.shown) {
        case column_shown::unsupported: case column_shown::stepped_over: return true;
        case column_shown::invalid_length: w.put(msg::invalid_column_length); return false;
        case column_shown::variable:
            w.put("\n\t\t\t\t");
            w.put(msg::actual_length);
            w.put(" = ");
            w.u(v.data_length);
            break;
        case column_shown::fixed: break;
    }
    if (p.col.nullable && !v.indicator_in_record) {
        w.put(msg::column_exceeds);
        return false;
    }
    if (v.null == null_state::null) {
        null_value(w);
    } else if (p.shown == column_shown::fixed) {
        fixed_value(w, p.col, v.value);
    } else if (v.fault == value_fault::offset) {
        w.put(msg::invalid_var_offset);
    } else if (!v.data_in_record) {
        w.put(msg::column_exceeds);
    } else {
        char_pieces(w, v.data);
    }
    return true;
}

// The most bytes `column_text` writes for the column: its heading, the
// longest of the fault lines, the actual length line and the value.
std::size_t column_text_most(const column_plan& p, const column_facts& v) {
    constexpr std::size_t fault_most = 64, length_most = 32;
    static_assert(msg::column_exceeds.size() <= fault_most && msg::invalid_column_length.size() <= fault_most &&
                  msg::invalid_var_offset.size() <= fault_most);
    static_assert(msg::actual_length.size() + 8 + 5 <= length_most);
    std::size_t value = fixed_value_most;
    if (p.col.desc.type == ct_char) value = std::max(value, char_pieces_most(v.value.size()));
    value = std::max(value, char_pieces_most(v.data.size()));
    return p.heading.size + padded_text::block + fault_most + length_most + value;
}

void data_columns(dump_state& st, row_decoder& d) {
    if (!d.row().fixed_in_record) {
        putout(st, msg::data_exceeds);
        return;
    }
    for (const column_plan& p : st.columns) {
        const column_facts v = d.next(p.col);
        bool more = true;
        put_line(st, column_text_most(p, v), [&](auto& w) { more = column_text(w, p, v); });
        if (!more) return;
    }
}

// The byte that opens a record's body: 0 for the table directory and a
// description (`tdesc_body::rectype`), `body_data_record` for a row.
constexpr std::size_t body_type = sizeof(dms_rechdr) + row_layout::type;

// A table data record of `len` bytes (header included) at `at` in the page.
void data_record(dump_state& st, std::size_t at, std::uint16_t len) {
    row_decoder d(cbytes(st.page.bytes), at, at + len);
    const std::uint8_t ttoken = d.row().ttoken;
    record_length_line(st, len);
    record_type_line(st, msg::data_record);
    put_line(st, 32, [&](auto& w) {
        w.put("\n\t\t\t    ");
        w.put(msg::table_token_eq);
        w.put(" ");
        w.u(ttoken);
        w.put("\n");
    });
    if (ttoken != st.dtoken) {
        st.dtoken = ttoken;
        getdesc(st);
    }
    if (st.tdir == 0) {
        putout(st, msg::bad_directory);
        return;
    }
    if (st.tdesc == 0) {
        putout(st, msg::bad_description);
        return;
    }
    data_columns(st, d);
}

void user_record(dump_state& st, std::size_t at, std::uint16_t len, std::uint32_t slot) {
    if (len < min_user_record) {
        putout(st, msg::invalid_length);
        return;
    }
    const cbytes rec = cbytes(st.page.bytes).subspan(at, len);
    switch (rec[body_type]) {
        case 0:
            if (st.datpage == 0 && slot == 2) print_directory(st, rec);
            else print_description(st, rec);
            break;
        case body_data_record: data_record(st, at, len); break;
        default:
            record_length_line(st, len);
            record_type_line(st, msg::unknown_user);
            break;
    }
}

void pointer_record(dump_state& st, cbytes rec) {
    record_length_line(st, std::uint16_t(rec.size()));
    record_type_line(st, msg::pointer_rec);
    if (rec.size() < pointer_rec_length) {  // no room for the pointer
        putout(st, msg::data_exceeds);
        return;
    }
    const std::uint32_t rid = load_u32(rec, sizeof(dms_rechdr));  // the record identifier follows the header
    putout(st, "\n\t\t\t    ");
    put_location(st, msg::overflow_loc, rid);
    putout(st, "\n");
}

void unknown_record(dump_state& st, std::uint8_t type, std::uint16_t len) {
    record_length_line(st, len);
    putout(st, "\n\t\t\t");
    putout(st, msg::record_type);
    putout(st, " ");
    putout(st, msg::unknown_rec);
    putout(st, " (");
    put_u(st, type);
    putout(st, ")\n");
}

}  // namespace

std::vector<column_plan> plan_columns(cbytes body) {
    std::vector<column_plan> plan;
    for (const column_layout& c : description_columns(body)) {
        const std::uint16_t type = c.desc.type;
        column_shown shown = column_shown::fixed;
        if (!c.known) shown = column_shown::unsupported;
        else if (!length_ok(type, c.value_len)) shown = column_shown::invalid_length;
        else if (is_long_type(type) || type == ct_graphic || type == ct_vargraphic) shown = column_shown::stepped_over;
        else if (type == ct_varchar) shown = column_shown::variable;
        plan.push_back(
            {c, padded_text(column_heading(unsigned(plan.size() + 1), type)), shown, absent_prints_null(type)});
    }
    return plan;
}

void dumprec(dump_state& st) {
    const auto& pg = st.page.bytes;
    const auto hdr = st.page.header();
    // The caller has checked that the data page header lies in the page.
    const std::size_t slot_dir = std::size_t(hdr.begoff) + sizeof(dms_pagehdr);
    const std::uint16_t slot_count = load_u16(pg, hdr.begoff);
    // The usable area as the page gives it, but never past the page's end.
    const long room = long(page_size - slot_dir);
    const long usable = std::clamp(long(hdr.datlen) - 20, 0L, room);

    putout(st, msg::rectitl);
    for (std::uint32_t s = 0; s < slot_count; ++s) {
        put_line(st, 32, [&](auto& w) {
            w.put("\n\n\t\t");
            w.put(msg::slot);
            w.put(" ");
            w.u(s);
            w.put(":");
        });
        const std::size_t entry = slot_dir + 2 * std::size_t(s);
        if (!fits(entry, 2, page_size)) {
            putout(st, msg::slots_exceed);
            break;
        }
        const std::uint16_t off = load_u16(pg, entry);
        if (off == slot_free) {
            putout(st, "\n\t\t\t");
            putout(st, msg::deleted);
            putout(st, "\n");
            continue;
        }
        if (off > usable) {
            putout(st, msg::invalid_slot);
            continue;
        }
        if (!fits(slot_dir + off, sizeof(dms_rechdr), page_size)) {
            putout(st, msg::exceeds_page);
            continue;
        }
        const std::size_t at = slot_dir + off;
        const dms_rechdr head = load<dms_rechdr>(pg, at);
        const std::uint16_t len = head.rec_length;
        if (len == 0 || len > usable) {
            putout(st, msg::invalid_length);
            continue;
        }
        if (long(off) + len > usable) {
            putout(st, msg::exceeds_page);
            continue;
        }
        const cbytes rec = cbytes(pg).subspan(at, len);
        switch (head.rec_type) {
            case rt_control: print_control(st, rec, s); break;
            case rt_pointer: pointer_record(st, rec); break;
            case rt_overflow:
                putout(st, "\n\t\t\t");
                putout(st, msg::overflow);
                putout(st, "\n");
                user_record(st, at, len, s);
                break;
            case rt_user: user_record(st, at, len, s); break;
            default: unknown_record(st, head.rec_type, len); break;
        }
    }
    putout(st, "\n\n");
}

}  // namespace vekdump
