// SPDX-License-Identifier: Apache-2.0
#include "values.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "format/valuetext.hpp"

namespace vekgen {
namespace {

// Makes the values of a row from the seed and the row number, then encodes them as record bytes,
// key bytes and key texts. make_row comes first; the encoders only read the row it filled. The
// first key part carries a rising sequence that keeps keys unique, while the other columns get
// random values. Since a row's generators are seeded from nothing but seed and row number, rows
// can be made in any order or on several threads with the same result. An added or dropped draw
// changes the later values of a row.
constexpr const char* first_names[] = {"Anna",  "Bernd", "Clara", "David", "Elif",  "Farid", "Greta", "Hugo",
                                       "Ines",  "Jonas", "Kira",  "Lars",  "Mira",  "Nils",  "Olga",  "Paul",
                                       "Rosa",  "Sven",  "Tara",  "Ulrich", "Vera", "Wim",   "Yusuf", "Zoe"};
constexpr const char* last_names[] = {"Albers", "Brandt", "Castell", "Dorn",   "Eckert", "Fischer", "Gruber",
                                      "Hahn",   "Iwanow", "Jansen",  "Keller", "Lorenz", "Maurer",  "Novak",
                                      "Ortiz",  "Peters", "Quast",   "Richter", "Schulz", "Thiel",  "Urban",
                                      "Vogel",  "Weber",  "Xanten",  "Young",  "Zimmer"};
constexpr const char* companies[] = {"Nordwerk GmbH", "Baltic Freight", "Kessler & Sohn", "Alpine Tools",
                                     "Rheinmetal Parts", "Havel Logistics", "Oderbruch Farms", "Spree Textiles"};

constexpr std::uint64_t seq_base = 100000;

// Two decimal digits in one byte, so v must be 0 to 99: 59 becomes 0x59.
std::uint8_t bcd(int v) { return std::uint8_t((v / 10) << 4 | (v % 10)); }

std::uint64_t pow10u(int n) {
    std::uint64_t p = 1;
    // Stops at 19 because 10 to the 19th is the largest power of ten that fits 64 bits.
    for (int i = 0; i < n && i < 19; ++i) p *= 10;
    return p;
}

// Packed decimal of precision m holding the digits of `digits` (right
// aligned in m digits); an even precision keeps its spare nibble (0) after
// the digits, just before the sign.
void pack_decimal(int m, std::uint64_t digits, bool negative, std::vector<std::uint8_t>& out) {
    // With m = 5, the digits 123 give 00 12 3C; with m = 4, 1234 gives 12 34 0C, the 0 before the
    // sign being the spare nibble. Digits beyond the precision are dropped from the left.
    const int nbytes = vek::decimal_bytes(m);
    out.assign(std::size_t(nbytes), 0);
    // Even positions are the high half of a byte, odd ones the low half; the other half is kept.
    auto set_nibble = [&](int i, int v) {
        auto& b = out[std::size_t(i / 2)];
        b = std::uint8_t(i % 2 ? (b & 0xF0) | v : (b & 0x0F) | v << 4);
    };
    for (int i = m - 1; i >= 0 && digits; --i) {
        set_nibble(i, int(digits % 10));
        digits /= 10;
    }
    set_nibble(2 * nbytes - 1, negative ? 0xD : 0xC);
}

// Cuts the text to the width; fixed-length columns are also filled up with blanks.
void put_text(std::vector<std::uint8_t>& out, const std::string& s, std::size_t width, bool pad) {
    out.assign(s.begin(), s.begin() + std::ptrdiff_t(std::min(s.size(), width)));
    if (pad) out.resize(width, ' ');
}

// Double-byte "graphic" characters: pairs from one row of a double-byte code page.
void put_graphic(std::vector<std::uint8_t>& out, rng& r, std::size_t bytes) {
    out.clear();
    while (out.size() + 2 <= bytes) {
        out.push_back(0x82);
        // The second byte runs from 0x9F to 0xF1, as below(83) gives 0 to 82.
        out.push_back(std::uint8_t(0x9F + r.below(83)));
    }
    // An odd length leaves one byte that cannot hold a pair; it gets a filler so the length comes
    // out exact.
    if (out.size() < bytes) out.push_back(0x40);
}

// Appends a customer name: a person or now and then a company.
void person(rng& r, std::string& out) {
    if (r.below(5) == 0) {
        out.append(companies[r.below(std::size(companies))]);
        return;
    }
    out.append(first_names[r.below(std::size(first_names))]);
    out.push_back(' ');
    out.append(last_names[r.below(std::size(last_names))]);
}

// The value of the first key part for row n: strictly increasing with n.
std::uint64_t sequence_value(std::uint64_t seed, std::uint64_t n) {
    rng r(seed * 0x2545F4914F6CDD1Dull + n);
    // Each row owns a span of three numbers: row 0 gets 100000 to 100002, row 1 gets 100003 to
    // 100005. The random part therefore never makes two rows equal or swaps them.
    return seq_base + 3 * n + r.below(3);
}

void make_sequence(const vek::col_desc& d, std::uint64_t v, value& out) {
    out.null = false;
    switch (d.type) {
        case vek::ct_integer: {
            out.bytes.resize(4);
            // sequence_capacity keeps v within the positive range of a signed 32-bit integer.
            vek::store_u32(out.bytes.data(), std::uint32_t(v));
            break;
        }
        case vek::ct_decimal: pack_decimal(d.length.dlen().m, v, false, out.bytes); break;
        default: {  // character and graphic strings: zero-padded digits
            // The leading zeros make text order agree with number order: 100004 in CHAR(8) is
            // 00100004. At most 18 digits are written, so CHAR(30) holds 18 digits and 12 blanks,
            // while VARCHAR(30) holds just the 18 digits.
            const std::size_t w = std::min<std::size_t>(std::size_t(d.length.clen()), 18);
            char buf[32];
            std::snprintf(buf, sizeof buf, "%0*llu", int(w), static_cast<unsigned long long>(v));
            const bool fixed = d.type == vek::ct_char || d.type == vek::ct_graphic;
            put_text(out.bytes, buf, fixed ? std::size_t(d.length.clen()) : w, fixed);
        }
    }
}

void make_value(const column& c, rng& r, value& out) {
    const auto& d = c.desc;
    out.null = false;
    out.bytes.clear();
    switch (d.type) {
        case vek::ct_smallint: {
            out.bytes.resize(2);
            // About one value in five comes from -499 to 0, the others from 0 to 1999, all well
            // within 16 bits.
            std::int16_t v = std::int16_t(r.below(5) == 0 ? -std::int64_t(r.below(500)) : std::int64_t(r.below(2000)));
            vek::store_u16(out.bytes.data(), std::uint16_t(v));
            break;
        }
        case vek::ct_integer: {
            out.bytes.resize(4);
            // Gives -500000 to 3499999.
            std::int32_t v = std::int32_t(r.below(4000000)) - 500000;
            vek::store_u32(out.bytes.data(), std::uint32_t(v));
            break;
        }
        case vek::ct_decimal: {
            const int m = d.length.dlen().m;
            // The number of digits is drawn first, so short numbers turn up as often as long ones
            // instead of nearly all values having full length.
            const int digits = 1 + int(r.below(std::uint64_t(std::min(m, 12))));
            pack_decimal(m, r.below(pow10u(digits)), r.below(5) == 0, out.bytes);
            break;
        }
        case vek::ct_float: {
            // The magnitude runs from 0.125 to 10000.124, so zero never occurs.
            double v = double(r.below(10000000)) / 1000.0 + 0.125;
            if (r.below(8) == 0) v = -v;
            out.bytes.resize(8);
            std::memcpy(out.bytes.data(), &v, 8);
            break;
        }
        case vek::ct_char: {
            const std::size_t w = std::size_t(d.length.clen());
            const unsigned num = unsigned(r.below(10000));
            // Makes texts such as AB-1234. The elements of a braced list are evaluated from left
            // to right, so the two letters are drawn in a fixed order.
            char buf[8] = {char('A' + r.below(26)), char('A' + r.below(26)), '-', char('0' + num / 1000),
                           char('0' + num / 100 % 10), char('0' + num / 10 % 10), char('0' + num % 10), 0};
            // Narrow columns take only the start: CHAR(4) gets AB-1. Columns wider than 20 have
            // room for a name after the code.
            std::string s(buf, std::min<std::size_t>(w, std::strlen(buf)));
            if (w > 20) {
                s.push_back(' ');
                person(r, s);
            }
            put_text(out.bytes, s, w, true);
            break;
        }
        case vek::ct_varchar: {
            const std::size_t w = std::size_t(d.length.clen());
            std::string s;
            person(r, s);
            if (r.below(10) == 0) s.clear();  // an empty string now and then
            // Fills wide columns to at least half their width. It also refills a string just
            // cleared, so empty strings remain only in columns of up to 60 bytes.
            while (w > 60 && s.size() < w / 2) {
                s.append(", ");
                person(r, s);
            }
            // Longer columns still get at most 255 bytes, the same limit key_value_max counts
            // with.
            put_text(out.bytes, s, std::min<std::size_t>(w, 255), false);
            break;
        }
        case vek::ct_graphic: put_graphic(out.bytes, r, std::size_t(d.length.clen())); break;
        case vek::ct_vargraphic: {
            const std::size_t w = std::min<std::size_t>(std::size_t(d.length.clen()), 255);
            // Draws 1 to w / 2 characters, so the value is never empty: a width of 20 gives 2 to
            // 20 bytes.
            put_graphic(out.bytes, r, 2 * (1 + r.below(std::max<std::size_t>(1, w / 2))));
            // Matters only for a width below 2, where the one character drawn is already too long.
            if (out.bytes.size() > w) out.bytes.resize(w);
            break;
        }
        case vek::ct_longvarchar: case vek::ct_longvargraphic: {
            // A long field descriptor: its content is not interpreted by the
            // tools; this one holds a length, a position and a field number.
            out.bytes.assign(vek::long_descriptor_length, 0);
            vek::store_u32(out.bytes.data(), std::uint32_t(100 + r.below(30000)));
            vek::store_u32(out.bytes.data() + 4, std::uint32_t(r.below(1u << 30)));
            vek::store_u32(out.bytes.data() + 8, std::uint32_t(r.next()));
            break;
        }
        case vek::ct_date: {
            int y = 1960 + int(r.below(66)), mo = 1 + int(r.below(12));
            // The day is drawn within the length of that month and year, so the date exists in the
            // calendar.
            int day = 1 + int(r.below(std::uint64_t(vek::days_in_month(mo, y))));
            // Makes sure that a leap day turns up now and then. The date 2000-02-29 is stored as
            // 20 00 02 29.
            if (r.below(40) == 0) y = 2000, mo = 2, day = 29;
            out.bytes = {bcd(y / 100), bcd(y % 100), bcd(mo), bcd(day)};
            break;
        }
        case vek::ct_time: {
            int h = int(r.below(24)), mi = int(r.below(60)), s = int(r.below(60));
            // Hour 24 is used only as 24:00:00, hence the minutes and seconds are cleared with it.
            if (r.below(50) == 0) h = 24, mi = 0, s = 0;
            out.bytes = {bcd(h), bcd(mi), bcd(s)};
            break;
        }
        case vek::ct_timestamp: {
            int y = 1995 + int(r.below(32)), mo = 1 + int(r.below(12));
            int day = 1 + int(r.below(std::uint64_t(vek::days_in_month(mo, y))));
            int h = int(r.below(24)), mi = int(r.below(60)), s = int(r.below(60));
            unsigned us = unsigned(r.below(1000000));
            // Two digits a byte, 10 bytes in all; 123456 microseconds end the value as 12 34 56.
            out.bytes = {bcd(y / 100), bcd(y % 100), bcd(mo), bcd(day), bcd(h), bcd(mi), bcd(s),
                         bcd(int(us / 10000)), bcd(int(us / 100 % 100)), bcd(int(us % 100))};
            break;
        }
        default: break;
    }
}

bool is_key_first(const schema& s, std::size_t c) { return !s.key.empty() && s.key[0] == int(c); }


}  // namespace

std::uint64_t sequence_capacity(const schema& s) {
    // Without a key no sequence is written, so the row count has no limit here.
    if (s.key.empty()) return UINT64_MAX;
    const auto& d = s.cols[std::size_t(s.key[0])].desc;
    std::uint64_t maxv;
    switch (d.type) {
        case vek::ct_integer: maxv = 0x7FFFFFFF; break;
        case vek::ct_decimal: maxv = pow10u(std::min<int>(d.length.dlen().m, 18)) - 1; break;
        default: maxv = pow10u(int(std::min<std::size_t>(std::size_t(d.length.clen()), 18))) - 1; break;
    }
    // Row n may need up to 100002 + 3n. A DECIMAL(6) has maxv 999999 and gives 899997 / 3 = 299999
    // rows, the last of which needs at most 999996. The test for small types also keeps the
    // unsigned subtraction from wrapping.
    return maxv < seq_base + 3 ? 0 : (maxv - seq_base - 2) / 3;
}

void make_row(const schema& s, std::uint64_t seed, std::uint64_t n, row& out) {
    // The product is formed before the exclusive or. Using n + 1 lets the multiplier change the
    // seed for row 0 too.
    rng r(seed ^ (n + 1) * 0x9E3779B97F4A7C15ull);
    r.next();
    out.vals.resize(s.cols.size());
    out.present = s.cols.size();
    // About 15 rows in 100 stop early. With 14 columns and first_optional 5, such a row keeps 5 to
    // 13 of them.
    if (s.first_optional < s.cols.size() && r.below(100) < 15)
        out.present = s.first_optional + std::size_t(r.below(s.cols.size() - s.first_optional));
    for (std::size_t c = 0; c < s.cols.size(); ++c) {
        auto& v = out.vals[c];
        // The sequence column is handled before the null draw, so it is never null.
        if (is_key_first(s, c)) {
            make_sequence(s.cols[c].desc, sequence_value(seed, n), v);
            continue;
        }
        make_value(s.cols[c], r, v);
        // Columns past the row's end are marked null as well, because encode_key and key_texts
        // look only at the null flag. The bytes drawn stay behind the flag, so readers must test
        // it first.
        if (c >= out.present || (s.cols[c].desc.nullable == vek::col_nullable && r.below(100) < 12)) v.null = true;
    }
}

void encode_row(const schema& s, const row& r, std::uint8_t rec_type, std::vector<std::uint8_t>& out) {
    // The fixed area length first, so that variable offsets are known.
    std::size_t fxlen = 0;
    // Only the columns present count, so a row that stops early has a shorter fixed area.
    for (std::size_t c = 0; c < r.present; ++c) {
        const auto& d = s.cols[c].desc;
        fxlen += std::size_t(vek::fixed_value_size(d)) + (d.nullable == vek::col_nullable ? 1 : 0);
    }
    out.assign(8 + fxlen, 0);
    out[0] = rec_type;
    out[4] = vek::body_data_record;
    out[5] = 0;  // table token
    vek::store_u16(out.data() + 6, std::uint16_t(fxlen));
    std::size_t p = 8;
    for (std::size_t c = 0; c < r.present; ++c) {
        const auto& d = s.cols[c].desc;
        const auto& v = r.vals[c];
        if (vek::is_variable_type(d.type) || vek::is_long_type(d.type)) {
            if (!v.null) {
                // Offsets count from byte 8, the start of the fixed area. With an INTEGER and a
                // VARCHAR, both not nullable, that area has 8 bytes, so the text has offset 8 and
                // lies at byte 16 of the record. A null leaves offset and length 0 and adds no
                // data.
                vek::store_u16(out.data() + p, std::uint16_t(out.size() - 8));
                vek::store_u16(out.data() + p + 2, std::uint16_t(v.bytes.size()));
                // This may move the buffer, which is why positions are kept as p and out.data() is
                // fetched anew for each store.
                out.insert(out.end(), v.bytes.begin(), v.bytes.end());
            }
            // Must agree with fixed_value_size for these types, from which fxlen was summed;
            // otherwise the later columns would shift.
            p += 4;
        } else {
            const std::size_t n = std::size_t(vek::fixed_value_size(d));
            if (!v.null) std::memcpy(out.data() + p, v.bytes.data(), n);
            p += n;
        }
        // The null byte follows the value's place in the fixed area; the place itself is there for
        // a null too, filled with zeros.
        if (d.nullable == vek::col_nullable) out[p++] = v.null ? 1 : 0;
    }
    if (out.size() < 9) out.resize(9, 0);  // a user record is never shorter than 9 bytes
    // Stored last, because the record grows while variable values are appended.
    vek::store_u16(out.data() + 2, std::uint16_t(out.size()));
}

void encode_key(const schema& s, const row& r, std::vector<std::uint8_t>& out) {
    out.clear();
    // Parts are appended in key order, not column order, and nulls are passed on for the encoding
    // to mark.
    for (int k : s.key) {
        const auto& v = r.vals[std::size_t(k)];
        vek::encode_key_value(s.cols[std::size_t(k)].desc, {v.null, v.bytes}, out);
    }
}

void key_texts(const schema& s, const row& r, std::vector<std::string>& out) {
    out.clear();
    for (int k : s.key) {
        const auto& v = r.vals[std::size_t(k)];
        // Exactly one text per key part, nulls included; generate finds a row's texts by that
        // fixed count.
        out.push_back(vek::vertical_key_text(s.cols[std::size_t(k)].desc, v.null, v.bytes));
    }
}

}  // namespace vekgen
