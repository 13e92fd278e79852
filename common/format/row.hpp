// SPDX-License-Identifier: Apache-2.0
// Rows and column values: column descriptors, type codes, the layout of a
// table data record and the validity rules of the stored values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "format/bytes.hpp"

namespace vek {

#pragma pack(push, 1)

// Precision and scale of a decimal column.
struct sqlz_declen {
    std::uint8_t m;
    std::uint8_t n;
};
static_assert(sizeof(sqlz_declen) == 2);

// Length of a column: the signed `clen`, or for a decimal the pair `dlen`.
struct sqlz_varlen {
    std::uint8_t raw[2];

    std::int16_t clen() const { return load_i16(raw); }
    sqlz_declen dlen() const { return {raw[0], raw[1]}; }
    void set_clen(std::int16_t v) { store_u16(raw, std::uint16_t(v)); }
    void set_dlen(std::uint8_t m, std::uint8_t n) { raw[0] = m, raw[1] = n; }
};
static_assert(sizeof(sqlz_varlen) == 2);

struct col_desc {
    std::uint16_t type;
    sqlz_varlen length;
    std::uint16_t nullable;
};
static_assert(sizeof(col_desc) == 6);

// A column entry of the table description record.
struct dms_tdesc_col {
    col_desc descr;
    std::uint16_t offset;
};
static_assert(sizeof(dms_tdesc_col) == 8);

#pragma pack(pop)

// Column type codes.
inline constexpr std::uint16_t ct_smallint = 0x000, ct_integer = 0x001, ct_decimal = 0x002, ct_float = 0x003,
                               ct_char = 0x100, ct_varchar = 0x101, ct_longvarchar = 0x104, ct_date = 0x105,
                               ct_time = 0x106, ct_timestamp = 0x107, ct_graphic = 0x200,
                               ct_vargraphic = 0x201, ct_longvargraphic = 0x202;

inline constexpr std::uint16_t col_nullable = 1, col_not_nullable = 2;
inline constexpr std::uint8_t body_data_record = 1;  // body type of a table data record
// The body of a table data record (the bytes after its record header): its
// type (`body_data_record`), the table token, the length of the fixed area,
// then the fixed area; variable values lie after the fixed area.
struct row_layout {
    static constexpr std::size_t type = 0, ttoken = 1, fixlen = 2, fixed = 4;
};
inline constexpr std::size_t row_body_fixed_start = row_layout::fixed;  // fixed area start, in the body
inline constexpr std::uint16_t long_descriptor_length = 20;
inline constexpr std::int16_t long_clen = 32700;
inline constexpr std::int16_t max_varlen = 4000;

constexpr bool is_known_type(std::uint16_t t) {
    switch (t) {
        case ct_smallint: case ct_integer: case ct_decimal: case ct_float: case ct_char: case ct_varchar:
        case ct_longvarchar: case ct_date: case ct_time: case ct_timestamp: case ct_graphic:
        case ct_vargraphic: case ct_longvargraphic:
            return true;
        default:
            return false;
    }
}
constexpr bool is_variable_type(std::uint16_t t) { return t == ct_varchar || t == ct_vargraphic; }
constexpr bool is_long_type(std::uint16_t t) { return t == ct_longvarchar || t == ct_longvargraphic; }

// Bytes of a decimal field of precision m: digits and sign.
constexpr int decimal_bytes(int m) { return (m + 2) / 2; }

// Bytes the column's value occupies in the fixed area, without its null
// indicator. For a fixed-size type this is `clen` as stored, even when it is
// not the valid value; -1 for an unknown type code.
inline int fixed_value_size(const col_desc& c) {
    switch (c.type) {
        case ct_decimal: return decimal_bytes(c.length.dlen().m);
        case ct_varchar: case ct_vargraphic: case ct_longvarchar: case ct_longvargraphic: return 4;
        case ct_smallint: case ct_integer: case ct_float: case ct_char: case ct_date: case ct_time:
        case ct_timestamp: case ct_graphic: return c.length.clen();
        default: return -1;
    }
}

// True when the description's `length` is valid for the column's type.
inline bool valid_length(const col_desc& c) {
    const int clen = c.length.clen();
    switch (c.type) {
        case ct_smallint: return clen == 2;
        case ct_integer: return clen == 4;
        case ct_decimal: {
            auto d = c.length.dlen();
            return d.m >= 1 && d.m <= 31 && d.n <= d.m;
        }
        case ct_float: return clen == 8;
        case ct_char: case ct_graphic: return clen >= 1 && clen <= 254;
        case ct_varchar: case ct_vargraphic: return clen >= 1 && clen <= max_varlen;
        case ct_longvarchar: case ct_longvargraphic: return clen == long_clen;
        case ct_date: return clen == 4;
        case ct_time: return clen == 3;
        case ct_timestamp: return clen == 10;
        default: return false;
    }
}

// --- the rules of stored values ---------------------------------------------
//
// Each rule says whether the bytes of a value are valid for its column type
// and, when they are not, which part of the value is wrong first. Values of
// the other types (small integers, integers, floating point numbers, fixed
// character and graphic strings) have no rule: any bytes are valid. A null
// value is not judged.

// The first fault a rule finds in a value.
enum class value_fault : std::uint8_t {
    none,
    digit,     // a nibble that must be a decimal digit is not
    sign,      // the last nibble of a packed decimal is no sign (0xA to 0xF)
    month,     // a month that is not 1 to 12
    day,       // a day past the last day of its month
    hour,      // an hour past 24
    minute,    // a minute past 59
    second,    // a second past 59
    midnight,  // a time of hour 24 that is not 24:00:00
    offset,    // variable data or a long field descriptor not placed in the variable area
    length,    // variable data longer than its column allows; a long field descriptor not 20 bytes
    record,    // variable data or a long field descriptor running past the end of its record
};

// Which rule a column type's values follow.
enum class value_kind : std::uint8_t { none, decimal, variable, long_field, date, time, timestamp };

constexpr value_kind value_kind_of(std::uint16_t type) {
    switch (type) {
        case ct_decimal: return value_kind::decimal;
        case ct_varchar: case ct_vargraphic: return value_kind::variable;
        case ct_longvarchar: case ct_longvargraphic: return value_kind::long_field;
        case ct_date: return value_kind::date;
        case ct_time: return value_kind::time;
        case ct_timestamp: return value_kind::timestamp;
        default: return value_kind::none;
    }
}

// The bytes a rule of a fixed-size value reads: 4 for a date, 3 for a time,
// 10 for a timestamp, 0 for the other kinds.
constexpr std::size_t rule_bytes(value_kind k) {
    return k == value_kind::date ? 4 : k == value_kind::time ? 3 : k == value_kind::timestamp ? 10 : 0;
}

constexpr int hi_nibble(std::uint8_t b) { return b >> 4; }
constexpr int lo_nibble(std::uint8_t b) { return b & 0x0F; }
constexpr bool bcd_byte_ok(std::uint8_t b) { return hi_nibble(b) <= 9 && lo_nibble(b) <= 9; }
constexpr int bcd2(std::uint8_t b) { return hi_nibble(b) * 10 + lo_nibble(b); }

constexpr bool is_leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Largest valid day of a month (1 to 12) of a year.
constexpr int days_in_month(int month, int year) {
    switch (month) {
        case 4: case 6: case 9: case 11: return 30;
        case 2: return is_leap_year(year) ? 29 : 28;
        default: return 31;
    }
}

// Decoded date, time and timestamp fields (only meaningful when valid).
struct bcd_date {
    int year, month, day;
};
struct bcd_time {
    int hour, minute, second;
};

inline bcd_date decode_date(const std::uint8_t* p) { return {bcd2(p[0]) * 100 + bcd2(p[1]), bcd2(p[2]), bcd2(p[3])}; }
inline bcd_time decode_time(const std::uint8_t* p) { return {bcd2(p[0]), bcd2(p[1]), bcd2(p[2])}; }
inline long decode_micro(const std::uint8_t* p) { return bcd2(p[0]) * 10000L + bcd2(p[1]) * 100L + bcd2(p[2]); }

inline bool all_bcd(cbytes v) {
    unsigned bad = 0;
    for (const std::uint8_t b : v) bad |= unsigned(!bcd_byte_ok(b));
    return bad == 0;
}
inline bool all_bcd(const std::uint8_t* p, int n) { return all_bcd(cbytes(p, std::size_t(n))); }

// Month 1 to 12, day 0 to the last day of the month; year 0 and day 0 are
// accepted. The fields are those of a value whose digits are right.
constexpr value_fault month_day_fault(int year, int month, int day) {
    if (month < 1 || month > 12) return value_fault::month;
    if (day > days_in_month(month, year)) return value_fault::day;
    return value_fault::none;
}

// A date, 4 bytes: year (2), month, day, every nibble a digit.
inline value_fault date_fault(std::span<const std::uint8_t, 4> v) {
    if (!all_bcd(v)) return value_fault::digit;
    const bcd_date d = decode_date(v.data());
    return month_day_fault(d.year, d.month, d.day);
}

// A time, 3 bytes: hour 0 to 24, minute and second 0 to 59, every nibble a
// digit; hour 24 only as 24:00:00.
inline value_fault time_fault(std::span<const std::uint8_t, 3> v) {
    if (!all_bcd(v)) return value_fault::digit;
    const bcd_time t = decode_time(v.data());
    if (t.hour > 24) return value_fault::hour;
    if (t.minute > 59) return value_fault::minute;
    if (t.second > 59) return value_fault::second;
    if (t.hour == 24 && (t.minute != 0 || t.second != 0)) return value_fault::midnight;
    return value_fault::none;
}

// A timestamp, 10 bytes: a date, a time (hour 24 with any minute and
// second), microseconds (3), every nibble a digit.
inline value_fault timestamp_fault(std::span<const std::uint8_t, 10> v) {
    if (!all_bcd(v)) return value_fault::digit;
    const bcd_date d = decode_date(v.data());
    if (const value_fault f = month_day_fault(d.year, d.month, d.day); f != value_fault::none) return f;
    const bcd_time t = decode_time(v.data() + 4);
    if (t.hour > 24) return value_fault::hour;
    if (t.minute > 59) return value_fault::minute;
    if (t.second > 59) return value_fault::second;
    return value_fault::none;
}

// A packed decimal of `decimal_bytes(m)` bytes for precision m: every
// nibble a digit but the last, which is the sign (0xA to 0xF; 0xB and 0xD
// negative). An even precision leaves one spare nibble, after the m digits and
// before the sign; it must be a digit like the others.
inline value_fault decimal_fault(cbytes v) {
    if (v.empty()) return value_fault::sign;
    const std::size_t last = v.size() - 1;
    if (!all_bcd(v.first(last)) || hi_nibble(v[last]) > 9) return value_fault::digit;
    if (lo_nibble(v[last]) < 0xA) return value_fault::sign;
    return value_fault::none;
}
constexpr bool decimal_negative(int sign) { return sign == 0xB || sign == 0xD; }

// The place of variable data, as the fixed area gives it: `offset` and
// `length` from the fixed area start, in a record whose fixed area holds
// `fixlen` bytes and that ends `room` bytes after the fixed area start. The
// data lies after the fixed area and inside the record (empty data may lie
// at its very end), and holds at most `limit` bytes.
constexpr value_fault variable_fault(std::uint32_t offset, std::uint32_t length, std::uint32_t fixlen,
                                     std::uint32_t room, std::uint32_t limit) {
    if (offset < fixlen || offset > room || (offset == room && length != 0)) return value_fault::offset;
    if (length > limit) return value_fault::length;
    if (offset + length > room) return value_fault::record;
    return value_fault::none;
}

// The place of a long field's descriptor, as `variable_fault` takes it: it
// starts in the variable area and is `long_descriptor_length` bytes.
constexpr value_fault long_field_fault(std::uint32_t offset, std::uint32_t length, std::uint32_t fixlen,
                                       std::uint32_t room) {
    if (offset < fixlen || offset >= room) return value_fault::offset;
    if (length != long_descriptor_length) return value_fault::length;
    if (offset + length > room) return value_fault::record;
    return value_fault::none;
}

// A fixed-size value of kind `k` (decimal, date, time or timestamp) in the
// bytes `v`, which hold at least `rule_bytes(k)` for a date, time or
// timestamp; none for the other kinds.
inline value_fault fixed_value_fault(value_kind k, cbytes v) {
    if (v.size() < rule_bytes(k)) std::abort();
    switch (k) {
        case value_kind::decimal: return decimal_fault(v);
        case value_kind::date: return date_fault(v.first<4>());
        case value_kind::time: return time_fault(v.first<3>());
        case value_kind::timestamp: return timestamp_fault(v.first<10>());
        default: return value_fault::none;
    }
}

// The null indicator byte that follows the value of a nullable column.
enum class null_state : std::uint8_t { not_null, null, bad };
constexpr null_state null_state_of(std::uint8_t indicator) {
    return indicator == 0 ? null_state::not_null : indicator == 1 ? null_state::null : null_state::bad;
}

// True/false forms of the rules, over the value's bytes.
inline bool valid_date(const std::uint8_t* p) {
    return date_fault(std::span<const std::uint8_t, 4>(p, 4)) == value_fault::none;
}
inline bool valid_time(const std::uint8_t* p) {
    return time_fault(std::span<const std::uint8_t, 3>(p, 3)) == value_fault::none;
}
inline bool valid_timestamp(const std::uint8_t* p) {
    return timestamp_fault(std::span<const std::uint8_t, 10>(p, 10)) == value_fault::none;
}
inline bool valid_decimal(const std::uint8_t* p, int m) {
    return decimal_fault(cbytes(p, std::size_t(decimal_bytes(m)))) == value_fault::none;
}

}  // namespace vek
