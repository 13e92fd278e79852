// SPDX-License-Identifier: Apache-2.0
// The lost row report: the index key of each lost row, as a table line
// (horizontal layout) or as a block of lines (vertical layout).
#include <algorithm>
#include <array>
#include <cstring>

#include "format/valuetext.hpp"
#include "rebmsg.hpp"
#include "vekrebuild.hpp"

namespace reb {

using namespace vek;

namespace {

// The width counts the blank that follows every field: with 49 places taken, a field of 30 brings
// the line to exactly 80 and still fits.
constexpr int line_width = 80;         // a heading or table line holds at most 80 characters
// The limit includes the line feed, the tabs and the blank that open a vertical line.
constexpr std::size_t line_cap = 79;   // a vertical line is built in an 80-character buffer
constexpr std::size_t piece_len = 40;  // character data is printed in pieces of 40 bytes
constexpr int name_width = 18;

// Print width of a key part in the horizontal layout; none for the types
// that only the vertical layout shows.
struct print_width {
    bool known = false;
    int width = 0;
    bool right = false;  // numbers are right-aligned, everything else left
};

// An unknown width makes `dec_dump` choose the vertical layout for the whole report. A negative
// character length counts as 0, so the width is never negative for these types.
print_width width_of(const col_desc& c) {
    const int clen = std::max<int>(0, c.length.clen());
    switch (c.type) {
        case ct_smallint: return {true, 6, true};
        case ct_integer: return {true, 12, true};
        case ct_float: return {true, 24, true};
        case ct_decimal: return {true, c.length.dlen().m + 2, true};
        case ct_char: case ct_varchar: return {true, clen, false};
        case ct_date: return {true, 10, false};
        case ct_time: return {true, 13, false};
        case ct_timestamp: return {true, 26, false};
        default: return {};
    }
}

// A negative length counts as 0, since the result is used as a string size and in field widths.
int name_length(const col_lst* cols, int i) { return std::max<int>(0, cols[i].length); }

// The name is taken up to its terminating zero here, whereas `dec_dump` takes exactly
// `name_length` bytes; a column description must satisfy both.
std::string_view name_text(const col_lst* cols, int i) { return cols[i].name ? cols[i].name : "(null)"; }

// `snprintf` returns the length the full text would have had, or a negative number on error. The
// clamp turns these into at most 127 characters or an empty string.
std::string fmt(const char* f, auto... args) {
    char buf[128];
    const int n = std::snprintf(buf, sizeof buf, f, args...);
    return std::string(buf, std::size_t(std::clamp(n, 0, int(sizeof buf) - 1)));
}

// The value bytes of a fixed-size key part, zero-padded, so that a part
// whose stored length is short of its type's size is never read past.
std::array<std::uint8_t, 16> value_bytes(const page& pg, const key_value& kv) {
    std::array<std::uint8_t, 16> v{};
    std::memcpy(v.data(), pg.data() + kv.data_off, std::min<std::size_t>(kv.data_len, v.size()));
    return v;
}

// The view points into the page, so it must be used before the page buffer is filled again.
std::string_view char_data(const page& pg, const key_value& kv) {
    return {reinterpret_cast<const char*>(pg.data() + kv.data_off), kv.data_len};
}

// The text of a present value that both layouts print alike; empty for the
// character types, which each layout places itself.
std::string value_text(const page& pg, const key_value& kv, const col_desc& c, bool vertical) {
    const auto v = value_bytes(pg, kv);
    switch (c.type) {
        case ct_smallint: return fmt("%d", int(load_i16(v.data())));
        case ct_integer: return fmt("%ld", long(load_i32(v.data())));
        case ct_float: return report_float_text(v.data());
        case ct_decimal: return report_decimal_text(pg.data() + kv.data_off, c.length.dlen().m, c.length.dlen().n);
        case ct_date: return report_date_text(v.data());
        case ct_time: return report_time_text(v.data(), vertical ? "  " : " ");
        case ct_timestamp: return report_timestamp_text(v.data());
        default: return {};
    }
}

// A vertical line "name : value", cut at its buffer.
std::string ver_line(std::string_view name, std::string_view value) {
    // With a name of up to 18 characters the value starts after 25 characters: 4 to open the line,
    // 18 for the name and 3 for the separator. That leaves 54 for the value, so a 40-byte piece
    // fits. A longer name is not cut to 18; it pushes the value to the right.
    std::string line = "\n\t\t ";
    if (name.size() < std::size_t(name_width)) line.append(name_width - name.size(), ' ');
    line.append(name);
    line.append(" : ");
    line.append(value);
    if (line.size() > line_cap) line.resize(line_cap);
    return line;
}

}  // namespace

// Collects text in `out` and writes it when the next message would fill the buffer. Whatever is
// left after the last call stays in the buffer, and `run_walk` writes it. After a failed write the
// buffer is emptied all the same and the new message is still stored, but the error is returned.
std::int16_t putout(std::string_view msg, std::FILE* report, out_buffer& out) {
    std::int16_t status = 0;
    if (out.fill_cnt + msg.size() >= out_buf_size) {
        if (std::int16_t rc = vek_stream_write(report, out.buf, out.fill_cnt)) status = report_write_status(rc);
        out.fill_cnt = 0;
        std::memset(out.buf, 0, out_buf_size);
    }
    // The buffer was written just above, so the direct write keeps the text in order.
    if (msg.size() >= out_buf_size) {  // never the case for the lines of this report
        if (std::int16_t rc = vek_stream_write(report, msg.data(), msg.size())) return report_write_status(rc);
        return status;
    }
    std::memcpy(out.buf + out.fill_cnt, msg.data(), msg.size());
    out.fill_cnt += std::uint32_t(msg.size());
    return status;
}

// Returns 0 for the horizontal layout and 1 for the vertical one, and builds the heading and its
// underline on the way. An integer under a 2-character name takes 12 + 1 places and a 30-byte
// character column 30 + 1, together 44, so the layout is horizontal. When the result is 1 the two
// strings may hold a partial heading, which `dump_head` ignores.
int dec_dump(const SQLI_ROOTVCTR& rv, int numkeys, const col_lst* cols, std::string& buf1, std::string& buf2) {
    buf1.clear();
    buf2.clear();
    int running = 0;
    for (int i = 0; i < numkeys && running <= line_width; ++i) {
        const auto& kp = rv.index_def.keyparts[i].keyp;
        const print_width pw = width_of(kp);
        if (!pw.known) {
            // One more than the limit forces the vertical result, however little was used so far.
            running = line_width + 1;
            break;
        }
        const int w = pw.width, l = name_length(cols, i);
        const int field = std::max(w, l);
        if (running + field + 1 <= line_width) {
            const std::string name = cols[i].name ? std::string(cols[i].name, std::size_t(l)) : std::string();
            std::string cell(std::size_t(field), ' ');
            // A name stands over its values: at the right for numbers, so a 2-character name in a
            // field of 12 starts at 10. A name longer than the value width fills the field from 0.
            const std::size_t at = (l > w || !pw.right) ? 0 : std::size_t(w - l);
            cell.replace(at, name.size(), name);
            buf1 += cell + ' ';
            buf2 += std::string(std::size_t(field), '-') + ' ';
        }
        running += field + 1;
    }
    return running <= line_width ? 0 : 1;
}

std::int16_t dump_head(std::FILE* report, out_buffer& out, const std::string& buf1, const std::string& buf2,
                       int vertical) {
    const std::string head = std::string("\n\n") + msg_lost_row_report + "\n\n";
    if (std::int16_t rc = putout(head, report, out)) return rc;
    if (vertical) return 0;
    for (std::string_view s : {std::string_view(buf1), std::string_view("\n"), std::string_view(buf2),
                               std::string_view("\n")})
        if (std::int16_t rc = putout(s, report, out)) return rc;
    return 0;
}

// An index fault ends the row early, but its finished cells and the line end are still put out,
// and `report_row` lets the walk go on. A write error is returned at once and ends the walk.
std::int16_t dumphor(std::FILE* report, out_buffer& out, const page& pg, std::size_t lrec, const SQLI_ROOTVCTR& rv,
                     int numkeys, const col_lst* cols) {
    const cbytes rec(pg.data(), boundary);
    std::int16_t result = 0;
    key_cursor key(rec, std::uint32_t(lrec + sizeof(SQLI_RECHDR)));
    for (int i = 0; i < numkeys; ++i) {
        const auto& kp = rv.index_def.keyparts[i].keyp;
        key_value kv;
        if (key.next(kp, kv) != key_stop::none) {
            result = st_index_fault;
            break;
        }
        const print_width pw = width_of(kp);
        // The same width as in `dec_dump`; both must change together or the cells no longer stand
        // under their headings.
        const std::size_t field = std::size_t(std::max(pw.width, name_length(cols, i)));
        std::string cell(field, ' ');
        // The field is 0 for a character column of length 0 without a name; `field - 1` would then
        // wrap around.
        if (field > 0) {
            if (kv.null_ind == 1) {
                cell[pw.right ? field - 1 : 0] = '-';
            } else {
                std::string_view text;
                // `text` may view this string, so it has to live until the cell is filled.
                std::string formatted = value_text(pg, kv, kp, false);
                // An integer's text is twelve places and a blank: in a wider
                // field (a longer name) it ends one place before the field's end.
                if (kp.type == ct_integer && field > 12) formatted += ' ';
                text = (kp.type == ct_char || kp.type == ct_varchar) ? char_data(pg, kv) : formatted;
                // Text too long for the field loses its end. The cut also keeps `field -
                // text.size()` below from wrapping.
                text = text.substr(0, std::min(text.size(), field));
                cell.replace(pw.right ? field - text.size() : 0, text.size(), text);
            }
        }
        cell += ' ';
        if (std::int16_t rc = putout(cell, report, out)) return rc;
    }
    if (std::int16_t rc = putout("\n", report, out)) return rc;
    return result;
}

// Returns the same statuses as `dumphor`: an index fault ends this block only, a write error the
// walk.
std::int16_t dumpver(std::FILE* report, out_buffer& out, const page& pg, std::size_t lrec, const SQLI_ROOTVCTR& rv,
                     int numkeys, const col_lst* cols) {
    const cbytes rec(pg.data(), boundary);
    if (std::int16_t rc = putout(std::string("\n\t  ") + msg_key_value, report, out)) return rc;
    std::int16_t result = 0;
    key_cursor key(rec, std::uint32_t(lrec + sizeof(SQLI_RECHDR)));
    for (int i = 0; i < numkeys; ++i) {
        const auto& kp = rv.index_def.keyparts[i].keyp;
        const std::string_view name = name_text(cols, i);
        // Tested before the cursor moves, so that the report can name the type number; the key
        // parts after it are not shown.
        if (!is_key_type(kp.type)) {
            std::string line = "\n\t\t " + std::string(name) + " : " + msg_unexpected_type + " (" +
                               std::to_string(kp.type) + ")";
            if (line.size() > line_cap) line.resize(line_cap);
            if (std::int16_t rc = putout(line, report, out)) return rc;
            result = st_index_fault;
            break;
        }
        key_value kv;
        if (key.next(kp, kv) != key_stop::none) {
            result = st_index_fault;
            break;
        }
        std::string lines;
        // The graphic types come before the null test, so a null graphic value also prints the
        // graphic message.
        if (kp.type == ct_graphic) {
            lines = ver_line(name, msg_graphic);
        } else if (kp.type == ct_vargraphic) {
            lines = ver_line(name, msg_vargraphic);
        } else if (kv.null_ind == 1) {
            lines = ver_line(name, msg_null);
        } else if (kp.type == ct_char || kp.type == ct_varchar) {
            const std::string_view data = char_data(pg, kv);
            // A value of 95 bytes gives three lines, of 40, 40 and 15 bytes. An empty value gives
            // none, so its column name does not appear either.
            for (std::size_t at = 0; at < data.size(); at += piece_len) {
                const std::string_view piece = data.substr(at, piece_len);
                if (at == 0) {
                    lines += ver_line(name, piece);
                } else {
                    // The blanks take the place of the name and separator, so further pieces line
                    // up under the first when the name has at most 18 characters.
                    std::string more = "\n\t\t                      ";
                    more.append(piece);
                    lines += more;
                }
            }
        } else {
            lines = ver_line(name, value_text(pg, kv, kp, true));
        }
        if (!lines.empty())
            if (std::int16_t rc = putout(lines, report, out)) return rc;
    }
    if (std::int16_t rc = putout("\n", report, out)) return rc;
    return result;
}

}  // namespace reb
