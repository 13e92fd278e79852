// The slot walk of a dumped page and the record dump of every column type.
// Every offset and length read from the page is checked before the bytes it
// names are touched; a failed check is printed in place of the value and the
// walk goes on.
#include <algorithm>
#include <cstring>

#include "dumpdtoa.hpp"
#include "vekdump.hpp"

namespace vekdump {

using namespace vek;

namespace {

constexpr std::size_t piece_size = 40;
constexpr std::uint16_t min_user_record = 11;

// "\n\t\t\t\t%s = %s" with "Value" and "NULL"
void null_value(dump_state& st) {
    putout(st, "\n\t\t\t\t");
    putout(st, msg::value);
    putout(st, " = ");
    putout(st, msg::null);
}

// "\n\t\t\t\tValue = "
void value_prefix(dump_state& st) {
    putout(st, "\n\t\t\t\t");
    putout(st, msg::value);
    putout(st, " = ");
}

// Character data in pieces of at most 40 bytes; each piece is text up to its
// first NUL byte.
void char_pieces(dump_state& st, const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; i += piece_size) {
        putout(st, i == 0 ? msg::value_first : msg::value_more);
        const std::size_t k = std::min(piece_size, n - i);
        const char* c = reinterpret_cast<const char*>(p + i);
        putout(st, std::string_view(c, strnlen(c, k)));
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

// Bytes the column occupies in the fixed area without its null indicator;
// -1 for an unsupported type, which occupies none. A negative `clen` counts
// as the large unsigned value it is stored as.
long column_bytes(const col_desc& c) {
    if (!is_known_type(c.type)) return -1;
    return std::uint16_t(fixed_value_size(c));
}

// False when the described length cannot hold the value the type is read
// as: floating point and timestamp must be exact, the others at least as
// long as the value.
bool length_ok(std::uint16_t type, long bytes) {
    switch (type) {
        case ct_float: return bytes == 8;
        case ct_timestamp: return bytes == 10;
        case ct_smallint: return bytes >= 2;
        case ct_integer: case ct_date: return bytes >= 4;
        case ct_time: return bytes >= 3;
        default: return true;
    }
}

void time_value(dump_state& st, const std::uint8_t* v) {
    const bcd_time t = decode_time(v);
    unsigned hour = unsigned(t.hour);
    bool pm = false;
    if (hour == 0 || hour == 24) hour = 12;
    else if (hour == 12) pm = true;
    else if (hour > 12) hour -= 12, pm = true;
    value_prefix(st);
    put_z(st, hour, 2);
    putout(st, ":");
    put_z(st, unsigned(t.minute), 2);
    putout(st, ":");
    put_z(st, unsigned(t.second), 2);
    putout(st, pm ? msg::pm : msg::am);
}

void date_value(dump_state& st, const std::uint8_t* v) {
    const bcd_date d = decode_date(v);
    value_prefix(st);
    put_z(st, unsigned(d.month), 2);
    putout(st, "/");
    put_z(st, unsigned(d.day), 2);
    putout(st, "/");
    put_z(st, unsigned(d.year), 4);
}

void timestamp_value(dump_state& st, const std::uint8_t* v) {
    const bcd_date d = decode_date(v);
    const bcd_time t = decode_time(v + 4);
    value_prefix(st);
    put_z(st, unsigned(d.year), 4);
    putout(st, "-");
    put_z(st, unsigned(d.month), 2);
    putout(st, "-");
    put_z(st, unsigned(d.day), 2);
    putout(st, "-");
    put_z(st, unsigned(t.hour), 2);
    putout(st, ".");
    put_z(st, unsigned(t.minute), 2);
    putout(st, ".");
    put_z(st, unsigned(t.second), 2);
    putout(st, ".");
    put_z(st, std::uint64_t(decode_micro(v + 7)), 6);
}

// The value of a present, not null column of a fixed-size type.
void fixed_value(dump_state& st, const col_desc& c, const std::uint8_t* v, long bytes) {
    switch (c.type) {
        case ct_smallint:
            value_prefix(st);
            put_i(st, load_i16(v));
            break;
        case ct_integer:
            value_prefix(st);
            put_i(st, load_i32(v));
            break;
        case ct_float: {
            double d;
            std::memcpy(&d, v, sizeof d);
            char text[64];
            const std::size_t n = format_le(d, text, sizeof text);
            value_prefix(st);
            putout(st, std::string_view(text, n));
            break;
        }
        case ct_decimal: {
            // Room for the longest decimal a one-byte precision allows.
            char charvals[255 + 3];
            const auto dl = c.length.dlen();
            dtoa(v, charvals, std::int16_t(dl.m), std::int16_t(dl.n));
            putout(st, msg::value_first);
            putout(st, charvals);
            break;
        }
        case ct_time: time_value(st, v); break;
        case ct_date: date_value(st, v); break;
        case ct_timestamp: timestamp_value(st, v); break;
        case ct_char: char_pieces(st, v, std::size_t(bytes)); break;
        default: break;
    }
}

// A table data record of `len` bytes at `rec` (header included), whose
// description is loaded.
void data_columns(dump_state& st, const std::uint8_t* rec, std::uint16_t len) {
    const std::uint16_t fixlen = load_u16(rec + 6);
    const std::uint8_t* fixed = rec + 8;
    if (8 + std::uint32_t(fixlen) > len) {
        putout(st, msg::data_exceeds);
        return;
    }
    const std::uint8_t numcols = st.descrec.bytes[2];
    std::uint32_t used = 0;
    for (unsigned n = 1; n <= numcols; ++n) {
        const auto c = load<dms_tdesc_col>(st.descrec.bytes, 4 + 8 * std::size_t(n - 1)).descr;
        putout(st, "\n\t\t\t    ");
        putout(st, msg::column);
        putout(st, " ");
        put_u(st, n);
        putout(st, ":");
        type_line(st, c.type);

        if (used >= fixlen) {  // not stored in this record
            if (absent_prints_null(c.type)) null_value(st);
            continue;
        }
        const long bytes = column_bytes(c);
        if (bytes < 0) continue;  // unsupported type: uses no bytes
        if (used + std::uint32_t(bytes) > fixlen) {
            putout(st, msg::column_exceeds);
            return;
        }
        if (!length_ok(c.type, bytes)) {
            putout(st, msg::invalid_column_length);
            return;
        }
        const bool nullable = c.nullable == col_nullable;
        const std::uint8_t* v = fixed + used;
        const std::uint32_t step = std::uint32_t(bytes) + (nullable ? 1 : 0);
        if (is_long_type(c.type) || c.type == ct_graphic || c.type == ct_vargraphic) {
            used += step;  // stepped over
            continue;
        }
        if (c.type == ct_varchar) {
            putout(st, "\n\t\t\t\t");
            putout(st, msg::actual_length);
            putout(st, " = ");
            put_u(st, load_u16(v + 2));
        }
        // The null indicator is read only where it lies inside the record.
        const std::uint32_t indicator = 8 + used + std::uint32_t(bytes);
        if (nullable && indicator >= len) {
            putout(st, msg::column_exceeds);
            return;
        }
        const bool is_null = nullable && rec[indicator] == 1;

        if (c.type == ct_varchar) {
            const std::uint16_t voff = load_u16(v);
            const std::uint16_t actlen = load_u16(v + 2);
            const std::uint32_t var_end = std::uint32_t(len) - 8;  // record end, from the fixed area
            if (is_null) {
                null_value(st);
            } else if (voff < fixlen || voff > var_end || (voff == var_end && actlen != 0)) {
                putout(st, msg::invalid_var_offset);
            } else if (std::uint32_t(voff) + actlen > var_end) {
                putout(st, msg::column_exceeds);
            } else {
                char_pieces(st, fixed + voff, actlen);
            }
            used += step;
            continue;
        }
        if (is_null) null_value(st);
        else fixed_value(st, c, v, bytes);
        used += step;
    }
}

void data_record(dump_state& st, const std::uint8_t* rec, std::uint16_t len) {
    const std::uint8_t ttoken = rec[5];
    record_length_line(st, len);
    record_type_line(st, msg::data_record);
    putout(st, "\n\t\t\t    ");
    putout(st, msg::table_token_eq);
    putout(st, " ");
    put_u(st, ttoken);
    putout(st, "\n");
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
    data_columns(st, rec, len);
}

void user_record(dump_state& st, const std::uint8_t* rec, std::uint16_t len, std::uint32_t slot) {
    if (len < min_user_record) {
        putout(st, msg::invalid_length);
        return;
    }
    switch (rec[4]) {
        case 0:
            if (st.datpage == 0 && slot == 2) print_directory(st, rec, len);
            else print_description(st, rec, len);
            break;
        case body_data_record: data_record(st, rec, len); break;
        default:
            record_length_line(st, len);
            record_type_line(st, msg::unknown_user);
            break;
    }
}

void pointer_record(dump_state& st, const std::uint8_t* rec, std::uint16_t len) {
    record_length_line(st, len);
    record_type_line(st, msg::pointer_rec);
    if (len < pointer_rec_length) {  // no room for the pointer
        putout(st, msg::data_exceeds);
        return;
    }
    const std::uint32_t rid = load_u32(rec + 4);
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
        putout(st, "\n\n\t\t");
        putout(st, msg::slot);
        putout(st, " ");
        put_u(st, s);
        putout(st, ":");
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
        const std::uint8_t* rec = pg.data() + slot_dir + off;
        const std::uint16_t len = load_u16(rec + 2);
        if (len == 0 || len > usable) {
            putout(st, msg::invalid_length);
            continue;
        }
        if (long(off) + len > usable) {
            putout(st, msg::exceeds_page);
            continue;
        }
        switch (rec[0]) {
            case rt_control: print_control(st, rec, len, s); break;
            case rt_pointer: pointer_record(st, rec, len); break;
            case rt_overflow:
                putout(st, "\n\t\t\t");
                putout(st, msg::overflow);
                putout(st, "\n");
                user_record(st, rec, len, s);
                break;
            case rt_user: user_record(st, rec, len, s); break;
            default: unknown_record(st, rec[0], len); break;
        }
    }
    putout(st, "\n\n");
}

}  // namespace vekdump
