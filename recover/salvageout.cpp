// SPDX-License-Identifier: Apache-2.0
#include "salvageout.hpp"

#include <cmath>
#include <cstring>

#include "format/valuetext.hpp"

namespace vekrecover {

using namespace vek;

namespace {

// Numbers are written bare; every other type is text.
bool is_number(std::uint16_t type) {
    return type == ct_smallint || type == ct_integer || type == ct_float || type == ct_decimal;
}
bool is_graphic(std::uint16_t type) { return type == ct_graphic || type == ct_vargraphic; }

// A float that a SQL literal or a JSON number cannot hold.
bool non_finite_float(const col_desc& d, cbytes v) {
    // A value shorter than eight bytes counts as finite, so the copy below never reads past its
    // end.
    if (d.type != ct_float || v.size() < 8) return false;
    double x;
    // The bytes come from a page at whatever offset the row puts them, so they are copied out
    // rather than read through a double pointer, which would need alignment.
    std::memcpy(&x, v.data(), sizeof x);
    return !std::isfinite(x);
}

// Appends `s` with every `q` doubled.
void append_doubling(std::string& out, std::string_view s, char q) {
    // Each pass copies up to and including the next `q`, then adds the second one. With a"b the
    // hit is at 1: a" is appended, then ", then b from position 2, giving a""b. When `q` is the
    // last character, `at` equals the size, the search finds nothing and an empty tail is
    // appended.
    for (std::size_t at = 0;;) {
        const std::size_t hit = s.find(q, at);
        if (hit == std::string_view::npos) {
            out.append(s.substr(at));
            return;
        }
        out.append(s.substr(at, hit + 1 - at));
        out += q;
        at = hit + 1;
    }
}

void csv_quoted(std::string& out, std::string_view s) {
    out += '"';
    append_doubling(out, s, '"');
    out += '"';
}

bool is_character(std::uint16_t type) { return type == ct_char || type == ct_varchar; }

// The view shares the bytes of `v`, so it is good only while the buffer behind them lives.
std::string_view chars_of(cbytes v) { return {reinterpret_cast<const char*>(v.data()), v.size()}; }

// A CSV field that needs no quotes unless it holds a comma, a quote or a
// line break.
void csv_field(std::string& out, std::string_view s) {
    if (s.find_first_of(",\"\r\n") != std::string_view::npos) csv_quoted(out, s);
    else out += s;
}

// A JSON string: quotes, backslashes and control characters escaped; a
// byte above 127 stands for the character of that number (U+0080 to U+00FF),
// so that any stored bytes give valid text.
void json_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;  // where the bytes not yet written begin
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') continue;
        out.append(s.substr(run, i - run));
        run = i + 1;
        switch (b) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += hex[b >> 4];
                out += hex[b & 15];
        }
    }
    // When the last byte was escaped, `run` equals the size and this appends nothing.
    out.append(s.substr(run));
    out += '"';
}

void sql_string(std::string& out, std::string_view s) {
    out += '\'';
    append_doubling(out, s, '\'');
    out += '\'';
}

std::string hex_of(cbytes v) {
    std::string h;
    append_hex(h, v);
    return h;
}

// "C3:month;C5:digit": the faulty columns and why.
std::string fault_list(const salvaged_row& r, const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < r.values.size(); ++i) {
        if (r.values[i].kind != salvaged_value::faulty) continue;
        if (!out.empty()) out += ';';
        out += names[i] + ":" + salvage_fault_text(r.values[i]);
    }
    // The shape fault belongs to no column, so it goes last under the name `row`; it can be the
    // whole list when every column decoded well.
    if (r.shape_fault) out += out.empty() ? "row:shape" : ";row:shape";
    return out;
}

}  // namespace

const char* indexed_text(indexed_by i) {
    switch (i) {
        case indexed_by::rid: return "rid";
        case indexed_by::pointer: return "pointer";
        case indexed_by::key: return "key";
        case indexed_by::none: return "none";
    }
    return "";
}

// Only a reference to `c` is kept, so the caller's columns must outlive the writer. The escaped
// names are built once here and not refreshed, so the names must not change afterwards.
salvage_writer::salvage_writer(salvage_format f, const salvage_columns& c) : f_(f), c_(c) {
    for (const std::string& name : c.names) {
        std::string j;
        json_string(j, name);
        json_names_.push_back(j + ":");
    }
}

std::string salvage_writer::header() const {
    if (f_ != salvage_format::csv) return {};
    std::string out;
    for (std::size_t i = 0; i < c_.names.size(); ++i) {
        if (i) out += ',';
        csv_field(out, c_.names[i]);
    }
    // The comma parts the table's columns from the fixed ones; with no columns the line starts
    // directly at _page, as the rows do.
    out += c_.names.empty() ? "" : ",";
    // These names must stay in the order in which `row` writes the fields after the values.
    out += "_page,_slot,_offset,_found,_faults,_faulty";
    if (c_.with_index) out += ",_indexed,_key";
    out += "\r\n";
    return out;
}

// Appends to `out` without clearing it, so that many rows can share one buffer. `o.row` must be
// set, and its `values` must have an entry for each column, as `decode_row` leaves them.
void salvage_writer::row(const salvage_output_row& o, std::string& out) const {
    const salvaged_row& r = *o.row;
    const std::size_t n = c_.columns.size();
    // A negative slot means that no slot names the row. It becomes an empty CSV field, is left out
    // of the SQL comment and is null in JSON.
    const std::string slot = r.slot >= 0 ? std::to_string(r.slot) : std::string();
    const std::string faulty = r.faulty() ? fault_list(r, c_.names) : std::string();

    switch (f_) {
        case salvage_format::csv: {
            for (std::size_t i = 0; i < n; ++i) {
                const col_desc& d = c_.columns[i].desc;
                const salvaged_value& v = r.values[i];
                switch (v.kind) {
                    // NULL leaves nothing between the commas, while an empty text is written as
                    // "".
                    case salvaged_value::null: break;
                    // The bare word differs from a text column that holds the same word, since
                    // text is quoted.
                    case salvaged_value::unavailable: out += "unavailable"; break;
                    case salvaged_value::faulty:
                        // Without `raw` the field stays empty, just like NULL; only the _faulty
                        // field tells the two apart.
                        if (c_.raw) out += "0x" + hex_of(v.bytes);
                        break;
                    case salvaged_value::value:
                        // Numbers bare; text quoted, so that an empty string
                        // differs from NULL. Only character data can hold a quote.
                        if (is_number(d.type)) {
                            append_value_plain_text(out, d, v.bytes);
                        } else if (is_character(d.type)) {
                            csv_quoted(out, chars_of(v.bytes));
                        } else {
                            out += '"';
                            append_value_plain_text(out, d, v.bytes);
                            out += '"';
                        }
                        break;
                }
                // A comma follows the last value too, because the fixed fields come next.
                out += ',';
            }
            append_integer_text(out, r.page);
            out += ',';
            out += slot;
            out += ',';
            append_integer_text(out, r.offset);
            out += ',';
            out += found_text(r.how);
            out += ',';
            append_integer_text(out, r.faults);
            out += ',';
            csv_field(out, faulty);
            if (c_.with_index) {
                out += ',';
                out += indexed_text(o.indexed);
                out += ',';
                // An unknown key leaves the field empty but keeps its comma, so the field count
                // still matches the header. A known key is quoted even when its text is empty.
                if (o.key_known) {
                    // The key texts, a tab between parts.
                    std::string key;
                    for (std::size_t i = 0; i < o.key_texts.size(); ++i) key += (i ? "\t" : "") + o.key_texts[i];
                    csv_quoted(out, key);
                }
            }
            out += "\r\n";
            break;
        }
        case salvage_format::sql: {
            out += "-- page " + std::to_string(r.page) + (r.slot >= 0 ? " slot " + slot : std::string()) +
                   " offset " + std::to_string(r.offset) + ", found by " + found_text(r.how);
            if (c_.with_index) out += std::string(", indexed by ") + indexed_text(o.indexed);
            if (r.faulty()) out += ", faulty: " + faulty;
            // The line break ends the `--` comment; without it the INSERT would be part of that
            // comment.
            out += "\nINSERT INTO " + c_.table;
            // Made-up names such as C1 would not exist in the target table, so without known names
            // the values go by position alone.
            if (c_.names_known) {
                out += " (";
                for (std::size_t i = 0; i < n; ++i) out += (i ? ", " : "") + c_.names[i];
                out += ')';
            }
            out += " VALUES (";
            for (std::size_t i = 0; i < n; ++i) {
                if (i) out += ", ";
                const col_desc& d = c_.columns[i].desc;
                const salvaged_value& v = r.values[i];
                switch (v.kind) {
                    case salvaged_value::null: out += "NULL"; break;
                    // The value list must keep one entry for each column, so a long field, whose
                    // data the row does not hold, takes the column's default.
                    case salvaged_value::unavailable: out += "DEFAULT /* unavailable */"; break;
                    // A fault that left no bytes, such as an absent column, gives X'' with `raw`.
                    case salvaged_value::faulty: out += c_.raw ? "X'" + hex_of(v.bytes) + "'" : "NULL"; break;
                    case salvaged_value::value:
                        if (is_graphic(d.type)) {
                            out += "X'" + hex_of(v.bytes) + "'";
                        } else if (non_finite_float(d, v.bytes)) {
                            // This test must come before `is_number`, which also accepts floats
                            // and would write the value bare.
                            out += "NULL /* " + value_plain_text(d, v.bytes) + " */";
                        } else if (is_number(d.type)) {
                            append_value_plain_text(out, d, v.bytes);
                        } else if (is_character(d.type)) {
                            sql_string(out, chars_of(v.bytes));
                        } else {
                            out += '\'';
                            append_value_plain_text(out, d, v.bytes);
                            out += '\'';
                        }
                        break;
                }
            }
            out += ");\n";
            break;
        }
        case salvage_format::jsonl: {
            out += "{\"page\":" + std::to_string(r.page) + ",\"slot\":" + (r.slot >= 0 ? slot : "null") +
                   ",\"offset\":" + std::to_string(r.offset) + ",\"found\":\"" + found_text(r.how) + "\"";
            // An orphan with a zero `via_rid` has no known pointer, so `via` is left out.
            if (r.how == found_by::pointer || (r.how == found_by::orphan && r.via_rid != 0))
                out += ",\"via\":{\"page\":" + std::to_string(rid_page(r.via_rid)) +
                       ",\"slot\":" + (r.via_slot_known ? std::to_string(rid_slot(r.via_rid)) : "null") + "}";
            out += ",\"rec_type\":" + std::to_string(r.rec_type) + ",\"faults\":" + std::to_string(r.faults);
            if (r.faulty()) {
                out += ",\"faulty\":{";
                // `first` is carried past the loop, so the row's own entry gets a comma only if a
                // column was written before it.
                bool first = true;
                for (std::size_t i = 0; i < n; ++i) {
                    if (r.values[i].kind != salvaged_value::faulty) continue;
                    if (!first) out += ',';
                    first = false;
                    json_string(out, c_.names[i]);
                    out += ':';
                    json_string(out, salvage_fault_text(r.values[i]));
                }
                if (r.shape_fault) {
                    if (!first) out += ',';
                    out += "\"(row)\":\"shape\"";
                }
                out += '}';
            }
            if (c_.with_index) {
                out += std::string(",\"indexed\":\"") + indexed_text(o.indexed) + "\"";
                if (o.key_known) {
                    out += ",\"key\":[";
                    for (std::size_t i = 0; i < o.key_texts.size(); ++i) {
                        if (i) out += ',';
                        json_string(out, o.key_texts[i]);
                    }
                    out += ']';
                }
            }
            out += ",\"values\":{";
            // The raw bytes are gathered aside while the values are written, since they form an
            // object of their own after `values` closes.
            std::string raw;
            for (std::size_t i = 0; i < n; ++i) {
                if (i) out += ',';
                out += json_names_[i];
                const col_desc& d = c_.columns[i].desc;
                const salvaged_value& v = r.values[i];
                switch (v.kind) {
                    case salvaged_value::null: out += "null"; break;
                    case salvaged_value::unavailable: out += "{\"unavailable\":true}"; break;
                    case salvaged_value::faulty:
                        out += "null";
                        if (c_.raw) {
                            raw += raw.empty() ? "" : ",";
                            json_string(raw, c_.names[i]);
                            raw += ":\"" + hex_of(v.bytes) + "\"";
                        }
                        break;
                    case salvaged_value::value:
                        // Floats and decimals go out as strings: JSON has no form for a non-finite
                        // float, and many readers would round a long decimal to a double.
                        if (d.type == ct_smallint || d.type == ct_integer) {
                            append_value_plain_text(out, d, v.bytes);
                        } else if (is_character(d.type)) {
                            json_string(out, chars_of(v.bytes));
                        } else {
                            out += '"';
                            append_value_plain_text(out, d, v.bytes);
                            out += '"';
                        }
                        break;
                }
            }
            out += '}';
            // Each entry in `raw` starts with a quoted name, so an empty text means that no faulty
            // value was collected and the member is left out.
            if (!raw.empty()) out += ",\"raw\":{" + raw + "}";
            out += "}\n";
            break;
        }
    }
}

}  // namespace vekrecover
