// The quick row check. A column's place in the fixed area follows from the
// table description alone, so for each fixed area length at which a row is
// whole the columns' places and tests are worked out once per run. A row of
// such a length is then checked by a short list of operations, one for each
// column that has anything to test, without reports and with few branches;
// any row it does not pass goes through the full column walk, which finds
// and reports its fault.
#include <algorithm>
#include <initializer_list>

#include "vektblverify.hpp"

namespace vektbl {

using namespace vek;

namespace {

// Bit 4 and bit 7 of byte k of a word.
constexpr std::uint64_t nibble_bit(std::uint32_t k) { return std::uint64_t(0x10) << (8 * k); }
constexpr std::uint64_t top_bit(std::uint32_t k) { return std::uint64_t(0x80) << (8 * k); }

// The limit of byte k of a value, as a decimal byte (0x59 for 59).
struct byte_limit {
    std::uint32_t byte;
    std::uint8_t limit;
};

// The digit words of a value of `n` bytes (at most 16) at `at`: every
// nibble a digit, except with `sign` the low nibble of the last byte, a
// sign; the bytes of `limits` at most their limit. A value longer than
// eight bytes takes a second word that ends with it. Once the digits are
// right a byte holds at most 0x99, so adding its `add` never carries into
// the next byte; a wrong digit is a fault whatever the carry does.
void plan_words(quick_shape& s, quick_place place, std::uint32_t n, bool sign,
                std::initializer_list<byte_limit> limits = {}) {
    for (std::uint32_t from = 0; from < n; from += 8) {
        const std::uint32_t at = n > 8 && from + 8 > n ? n - 8 : from;
        quick_word w;
        w.place = place;
        w.place.at = std::uint16_t(place.at + at);
        for (std::uint32_t byte = from; byte < n && byte < from + 8; ++byte) {
            const std::uint64_t bit = nibble_bit(byte - at);
            w.high |= bit;
            if (sign && byte == n - 1)
                w.sign |= bit;
            else
                w.low |= bit;
            for (const byte_limit& l : limits) {
                if (l.byte != byte) continue;
                w.top |= top_bit(byte - at);
                w.add |= std::uint64_t(0x7F - l.limit) << (8 * (byte - at));
            }
        }
        s.words.push_back(w);
        s.reach = std::max(s.reach, w.place.at + 8u);
    }
}

// The quick check of rows holding the first `present` columns.
quick_shape plan_shape(const std::vector<column_plan>& plan, std::uint32_t present) {
    quick_shape s;
    s.present = present;
    std::uint32_t width = 0;
    for (std::uint32_t i = 0; i < present; ++i) {
        const column_plan& c = plan[i];
        quick_place place{std::uint16_t(width), std::uint16_t(width + c.value_len), std::uint8_t(c.nullable ? 0xFF : 0)};
        if (c.nullable)
            s.nulls.push_back(place.ind);
        else
            place.ind = place.at;  // read, and masked out
        switch (value_test(c.test)) {
            case value_test::none: break;
            case value_test::decimal: plan_words(s, place, c.value_len, true); break;
            case value_test::variable: s.vars.push_back({place, 0, std::uint16_t(c.clen)}); break;
            case value_test::long_field: s.vars.push_back({place, long_descriptor_length, 0}); break;
            case value_test::date:
                plan_words(s, place, 4, false);
                s.dates.push_back(place);
                break;
            case value_test::time:
                plan_words(s, place, 3, false, {{0, 0x24}, {1, 0x59}, {2, 0x59}});
                s.midnights.push_back(place);
                break;
            case value_test::timestamp:
                plan_words(s, place, 10, false, {{4, 0x24}, {5, 0x59}, {6, 0x59}});
                s.dates.push_back(place);
                break;
        }
        width += c.value_len + (c.nullable ? 1u : 0u);
    }
    s.reach = std::max(s.reach, width);
    return s;
}

// --- the tests, without reports -----------------------------------------------

// The last day of each month, as a decimal byte, by the month's decimal
// byte (0x12 for December); 0 for a byte that is no month. February has 28.
struct month_days_table {
    std::uint8_t days[256] = {};
    constexpr month_days_table() {
        for (int m = 1; m <= 12; ++m) {
            const int d = days_in_month(m, 1);
            days[(m / 10) * 16 + m % 10] = std::uint8_t((d / 10) * 16 + d % 10);
        }
    }
};
constexpr month_days_table month_days{};

// Whether the value counts: all bits set when the column has no null
// indicator or it is 0, none when it is 1 (any other indicator is a fault
// found apart).
inline std::uint64_t counts(const quick_place& p, const std::uint8_t* fix) {
    return std::uint64_t(fix[p.ind] & p.nullable) - 1;
}

// Month and day of a date whose digits are right.
inline bool month_day_ok(const std::uint8_t* v) {
    const std::uint8_t last = month_days.days[v[2]];
    if (v[3] <= last) [[likely]]
        return last != 0;
    // Only the 29th of February of a leap year lies past the table.
    return v[2] == 0x02 && v[3] == 0x29 && is_leap_year(bcd2(v[0]) * 100 + bcd2(v[1]));
}

}  // namespace

quick_plan plan_quick(const std::vector<column_plan>& plan) {
    quick_plan q;
    std::uint32_t width = 0;
    for (const column_plan& c : plan) {
        // Each column must take at least one byte, so that every column
        // starts inside a fixed area of the planned width, and hold at least
        // the bytes its value test reads.
        if (!c.known || c.bad_float || c.bad_stamp || c.value_len == 0) return {};
        const auto test = value_test(c.test);
        if ((test == value_test::date && c.value_len < 4) || (test == value_test::time && c.value_len < 3) ||
            (test == value_test::timestamp && c.value_len < 10) || (test == value_test::decimal && c.value_len > 16))
            return {};
        width += c.value_len + (c.nullable ? 1u : 0u);
        if (width > page_size) return {};
    }
    // A fixed area of the length the first k columns take holds those k;
    // the others must be nullable for the row to be whole.
    q.shape_of.assign(width + 1, -1);
    std::uint32_t at = width;
    for (std::size_t k = plan.size();; --k) {
        q.shape_of[at] = std::int32_t(q.shapes.size());
        q.shapes.push_back(plan_shape(plan, std::uint32_t(k)));
        if (k == 0 || !plan[k - 1].nullable) break;
        at -= plan[k - 1].value_len + 1;
    }
    q.usable = true;
    return q;
}

bool quick_row_ok(const quick_shape& s, const std::uint8_t* pg, std::size_t fixptr, std::size_t fixend,
                  std::size_t recend) {
    const std::uint8_t* fix = pg + fixptr;
    unsigned inds = 0;
    for (const std::uint16_t ind : s.nulls) inds |= fix[ind];
    std::uint64_t fault = 0;
    for (const quick_word& w : s.words) {
        const std::uint64_t x = load_u64(fix + w.place.at);
        const bcd_word_test t = nibbles_over_9(x);
        fault |= ((t.high & w.high) | (t.low & w.low) | ((t.low & w.sign) ^ w.sign) | ((x + w.add) & w.top)) &
                 counts(w.place, fix);
    }
    for (const quick_place& p : s.dates) fault |= std::uint64_t(!month_day_ok(fix + p.at)) & counts(p, fix);
    for (const quick_place& p : s.midnights) {
        const std::uint8_t* v = fix + p.at;
        fault |= std::uint64_t((v[0] == 0x24) & ((v[1] | v[2]) != 0)) & counts(p, fix);
    }
    // Lengths and places of variable data, from the fixed area start.
    const std::uint32_t fixlen = std::uint32_t(fixend - fixptr), reclen = std::uint32_t(recend - fixptr);
    std::uint32_t varlen = 0;
    for (const quick_var& q : s.vars) {
        const std::uint32_t start = load_u16(fix + q.place.at), len = load_u16(fix + q.place.at + 2);
        // With the value inside the record, a value at the record's end is
        // empty (or a long field, of 20 bytes, cannot be there).
        const bool ok = (start >= fixlen) & (std::uint16_t(len - q.min_len) <= q.len_span) & (start + len <= reclen);
        const std::uint64_t c = counts(q.place, fix);
        fault |= std::uint64_t(!ok) & c;
        varlen += len & std::uint32_t(c);
    }
    return (inds <= 1) & (fault == 0) & (fixlen + varlen <= reclen);
}

}  // namespace vektbl
