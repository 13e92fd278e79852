// SPDX-License-Identifier: Apache-2.0
// Text forms of a column value: the plain form an export writes (CSV, SQL,
// JSON and the generator's manifest of values), and the form the vertical
// lost row layout prints a key value in. Both take a value whose bytes its
// rule has already found valid (see row.hpp) and never judge it.
//
// The plain form of each type:
//   small integer, integer   decimal digits, a leading "-" when negative
//   floating point           the shortest text that reads back as the same double
//                            ("1.5", "-2e-07", "inf", "nan")
//   decimal                  digits with a point placed by the scale and no
//                            leading zeros ("123.45", "-0.05", "7"); the
//                            digits are the first m nibbles, as the decimal
//                            text of the reports (dtoa) reads them
//   date                     YYYY-MM-DD
//   time                     HH:MM:SS
//   timestamp                YYYY-MM-DD HH:MM:SS.ffffff
//   character strings        the bytes as stored (a fixed string with its blanks)
//   graphic strings          the bytes in hexadecimal, two capital digits a byte
// Long strings have no value in the row (only a descriptor of one kept in
// another file); they have no text form here.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "dumpdtoa.hpp"
#include "format/bytes.hpp"
#include "format/row.hpp"

namespace vek {

// Appends the bytes of `v` in hexadecimal, two capital digits a byte.
inline void append_hex(std::string& out, cbytes v) {
    static constexpr char digits[] = "0123456789ABCDEF";
    for (const std::uint8_t b : v) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
}

// The shortest text of a double that reads back as the same value.
inline void append_double_text(std::string& out, double x) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, x);
    out.append(buf, r.ptr);
}
inline std::string double_text(double x) {
    std::string out;
    append_double_text(out, x);
    return out;
}

template <typename Int>
inline void append_integer_text(std::string& out, Int v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// A packed decimal of precision m (at most 31) and scale n as plain digits:
// the first m nibbles are its digits, the low nibble of its last byte its
// sign; a scale outside 0 to m puts no point.
inline void append_decimal_plain_text(std::string& out, cbytes v, int m, int n) {
    const int prec = m < 0 ? 0 : m > 31 ? 31 : m;
    if (v.size() < std::size_t(decimal_bytes(prec))) return;
    auto nibble = [&](int i) { return i % 2 ? v[std::size_t(i / 2)] & 0x0F : v[std::size_t(i / 2)] >> 4; };
    const int sign = v[std::size_t(decimal_bytes(prec) - 1)] & 0x0F;
    const int scale = n >= 0 && n <= prec ? n : 0;
    const int whole = prec - scale;  // digits before the point
    if (decimal_negative(sign)) out += '-';
    int first = 0;  // the first digit written before the point: no leading zeros, but one
    while (first < whole - 1 && nibble(first) == 0) ++first;
    if (whole == 0) out += '0';
    for (int i = first; i < whole; ++i) out += char('0' + nibble(i));
    if (scale > 0) {
        out += '.';
        for (int i = whole; i < prec; ++i) out += char('0' + nibble(i));
    }
}
inline std::string decimal_plain_text(cbytes v, int m, int n) {
    std::string out;
    append_decimal_plain_text(out, v, m, n);
    return out;
}

// Two digits of binary coded decimal, as they lie.
inline void append_bcd(std::string& out, std::uint8_t b) {
    out += char('0' + hi_nibble(b));
    out += char('0' + lo_nibble(b));
}

// YYYY-MM-DD, HH:MM:SS and YYYY-MM-DD HH:MM:SS.ffffff, digit by digit from
// the stored nibbles (every nibble a digit: the value's rule holds).
inline void append_date_plain_text(std::string& out, const std::uint8_t* p) {
    append_bcd(out, p[0]);
    append_bcd(out, p[1]);
    out += '-';
    append_bcd(out, p[2]);
    out += '-';
    append_bcd(out, p[3]);
}
inline void append_time_plain_text(std::string& out, const std::uint8_t* p) {
    append_bcd(out, p[0]);
    out += ':';
    append_bcd(out, p[1]);
    out += ':';
    append_bcd(out, p[2]);
}
inline void append_timestamp_plain_text(std::string& out, const std::uint8_t* p) {
    append_date_plain_text(out, p);
    out += ' ';
    append_time_plain_text(out, p + 4);
    out += '.';
    append_bcd(out, p[7]);
    append_bcd(out, p[8]);
    append_bcd(out, p[9]);
}

// Appends the plain text of a value of column `c`: for a fixed-size type
// its bytes in the fixed area (at least the type's size), for a variable
// string its data. Nothing for a long string, an unknown type or too few
// bytes.
inline void append_value_plain_text(std::string& out, const col_desc& c, cbytes v) {
    auto need = [&](std::size_t n) { return v.size() >= n; };
    switch (c.type) {
        case ct_smallint: if (need(2)) append_integer_text(out, load_i16(v.data())); break;
        case ct_integer: if (need(4)) append_integer_text(out, load_i32(v.data())); break;
        case ct_float:
            if (need(8)) {
                double x;
                std::memcpy(&x, v.data(), sizeof x);
                append_double_text(out, x);
            }
            break;
        case ct_decimal: append_decimal_plain_text(out, v, c.length.dlen().m, c.length.dlen().n); break;
        case ct_date: if (need(4)) append_date_plain_text(out, v.data()); break;
        case ct_time: if (need(3)) append_time_plain_text(out, v.data()); break;
        case ct_timestamp: if (need(10)) append_timestamp_plain_text(out, v.data()); break;
        case ct_char: case ct_varchar: out.append(v.begin(), v.end()); break;
        case ct_graphic: case ct_vargraphic: append_hex(out, v); break;
        default: break;
    }
}
inline std::string value_plain_text(const col_desc& c, cbytes v) {
    std::string out;
    append_value_plain_text(out, c, v);
    return out;
}

// --- the vertical lost row layout --------------------------------------------

inline constexpr const char* key_text_null = "NULL";
inline constexpr const char* key_text_graphic = "GRAPHIC Data !!!";
inline constexpr const char* key_text_vargraphic = "VARGRAPHIC Data !!!";
inline constexpr const char* key_text_am = "A.M.";
inline constexpr const char* key_text_pm = "P.M.";

// A date as the report prints it: MM/DD/YYYY.
inline std::string report_date_text(const std::uint8_t* p) {
    const bcd_date d = decode_date(p);
    char buf[24];
    std::snprintf(buf, sizeof buf, "%2.2u/%2.2u/%4.4u", unsigned(d.month), unsigned(d.day), unsigned(d.year));
    return buf;
}

// A time on the 12-hour clock: 12 for hour 0, hour - 12 for 13 to 24; A.M.
// below 12 and at 24. `sep` stands before A.M. or P.M. (two blanks in the
// vertical layout, one in the horizontal).
inline std::string report_time_text(const std::uint8_t* p, const char* sep) {
    const bcd_time t = decode_time(p);
    const int hour = t.hour == 0 ? 12 : (t.hour >= 13 && t.hour <= 24 ? t.hour - 12 : t.hour);
    const char* ampm = (t.hour < 12 || t.hour == 24) ? key_text_am : key_text_pm;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%2.2u:%2.2u:%2.2u%s%s", unsigned(hour), unsigned(t.minute), unsigned(t.second), sep,
                  ampm);
    return buf;
}

// A timestamp as the report prints it: YYYY-MM-DD-HH.MM.SS.ffffff.
inline std::string report_timestamp_text(const std::uint8_t* p) {
    const bcd_date d = decode_date(p);
    const bcd_time t = decode_time(p + 4);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%4.4u-%2.2u-%2.2u-%2.2u.%2.2u.%2.2u.%6.6lu", unsigned(d.year), unsigned(d.month),
                  unsigned(d.day), unsigned(t.hour), unsigned(t.minute), unsigned(t.second),
                  static_cast<unsigned long>(decode_micro(p + 7)));
    return buf;
}

// A double in the exponent form "%le" with three exponent digits.
inline std::string report_float_text(const std::uint8_t* p) {
    double x;
    std::memcpy(&x, p, sizeof x);
    char buf[64];
    const std::size_t n = format_le(x, buf, sizeof buf);
    return std::string(buf, n);
}

// A packed decimal as the report prints it: the decimal text of the reports.
inline std::string report_decimal_text(const std::uint8_t* p, int m, int n) {
    char buf[260];
    dtoa(p, buf, std::int16_t(m), std::int16_t(n));
    return buf;
}

// The text the vertical lost row layout prints after a key part's name and
// colon, for the value of a key part of descriptor `c` (a fixed value's
// bytes, at least its size; a variable value's bytes): "NULL" for a null
// value, the graphic notes for graphic parts null or not, character data
// whole (the report cuts it into lines of 40 bytes). Empty for a type that
// is no key type.
inline std::string vertical_key_text(const col_desc& c, bool null, cbytes v) {
    if (c.type == ct_graphic) return key_text_graphic;
    if (c.type == ct_vargraphic) return key_text_vargraphic;
    if (null) return key_text_null;
    auto need = [&](std::size_t k) { return v.size() >= k; };
    switch (c.type) {
        case ct_smallint: return need(2) ? std::to_string(int(load_i16(v.data()))) : std::string();
        case ct_integer: return need(4) ? std::to_string(long(load_i32(v.data()))) : std::string();
        case ct_float: return need(8) ? report_float_text(v.data()) : std::string();
        case ct_decimal:
            return need(std::size_t(decimal_bytes(c.length.dlen().m)))
                       ? report_decimal_text(v.data(), c.length.dlen().m, c.length.dlen().n)
                       : std::string();
        case ct_date: return need(4) ? report_date_text(v.data()) : std::string();
        case ct_time: return need(3) ? report_time_text(v.data(), "  ") : std::string();
        case ct_timestamp: return need(10) ? report_timestamp_text(v.data()) : std::string();
        case ct_char: case ct_varchar: return std::string(v.begin(), v.end());
        default: return {};
    }
}

}  // namespace vek
