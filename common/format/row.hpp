// Rows and column values: column descriptors, type codes, the layout of a
// table data record and the validity rules of the stored values.
#pragma once

#include <cstdint>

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

// --- binary coded decimal ---------------------------------------------------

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

inline bool all_bcd(const std::uint8_t* p, int n) {
    for (int i = 0; i < n; ++i)
        if (!bcd_byte_ok(p[i])) return false;
    return true;
}

// Month 1..12, day 0..last day of the month; year 0 and day 0 are accepted.
constexpr bool valid_month_day(int year, int month, int day) {
    return month >= 1 && month <= 12 && day >= 0 && day <= days_in_month(month, year);
}

// 4 bytes: year (2), month, day.
inline bool valid_date(const std::uint8_t* p) {
    if (!all_bcd(p, 4)) return false;
    auto d = decode_date(p);
    return valid_month_day(d.year, d.month, d.day);
}

// 3 bytes: hour, minute, second; hour 24 only as 24:00:00.
inline bool valid_time(const std::uint8_t* p) {
    if (!all_bcd(p, 3)) return false;
    auto t = decode_time(p);
    if (t.hour > 24 || t.minute > 59 || t.second > 59) return false;
    return t.hour < 24 || (t.minute == 0 && t.second == 0);
}

// 10 bytes: date, time (hour 24 with any minute and second), microseconds.
inline bool valid_timestamp(const std::uint8_t* p) {
    if (!all_bcd(p, 10)) return false;
    auto d = decode_date(p);
    auto t = decode_time(p + 4);
    return valid_month_day(d.year, d.month, d.day) && t.hour <= 24 && t.minute <= 59 && t.second <= 59;
}

// Packed decimal of precision m: every digit nibble 0..9, the sign 0xA..0xF.
inline bool valid_decimal(const std::uint8_t* p, int m) {
    const int nbytes = decimal_bytes(m);
    for (int i = 0; i < nbytes; ++i) {
        if (hi_nibble(p[i]) > 9) return false;
        if (i + 1 < nbytes && lo_nibble(p[i]) > 9) return false;
    }
    return lo_nibble(p[nbytes - 1]) >= 0xA;
}
constexpr bool decimal_negative(int sign) { return sign == 0xB || sign == 0xD; }

}  // namespace vek
