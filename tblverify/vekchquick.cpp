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

// Makes the digit words of a shape's values, in column order.
struct word_planner {
    quick_shape& s;
    quick_word* last_plain = nullptr;  // the last word of a column without a null indicator
    bool last_plain_limited = false;   // ... and whether it is in `plain.limited`

    // The words of a value of `n` bytes (at most 16) at `place`: every
    // nibble a digit, except with `sign` the low nibble of the last byte, a
    // sign; the bytes of `limits` at most their limit. A value longer than
    // eight bytes takes a second word that ends with it. Once the digits
    // are right a byte holds at most 0x99, so adding its `add` never carries
    // into the next byte; a wrong digit is a fault whatever the carry does.
    // Bytes of columns without a null indicator join the last such word
    // when they lie in it. Words with limits are kept apart (`limited`).
    void add(bool nullable, quick_place place, std::uint32_t n, bool sign,
             std::initializer_list<byte_limit> limits = {}) {
        quick_tests& t = nullable ? s.nullable : s.plain;
        for (std::uint32_t from = 0; from < n; from += 8) {
            const std::uint32_t end = std::min(from + 8, n);
            bool limited = false;
            for (const byte_limit& l : limits) limited = limited || (l.byte >= from && l.byte < end);
            quick_word* w = nullptr;
            if (!nullable && last_plain && last_plain->place.at <= place.at + from &&
                place.at + end <= last_plain->place.at + 8u) {
                if (limited && !last_plain_limited) {
                    t.limited.push_back(*last_plain);
                    t.words.pop_back();
                    last_plain = &t.limited.back();
                    last_plain_limited = true;
                }
                w = last_plain;
            } else {
                w = &(limited ? t.limited : t.words).emplace_back();
                w->place = {std::uint16_t(place.at + (n > 8 && from + 8 > n ? n - 8 : from)), place.ind};
                if (!nullable) last_plain = w, last_plain_limited = limited;
            }
            for (std::uint32_t byte = from; byte < end; ++byte) {
                const std::uint32_t k = place.at + byte - w->place.at;  // byte of the word
                w->high |= nibble_bit(k);
                w->low |= nibble_bit(k);
                if (sign && byte == n - 1) w->sign |= nibble_bit(k);
                for (const byte_limit& l : limits) {
                    if (l.byte != byte) continue;
                    w->top |= top_bit(k);
                    w->add |= std::uint64_t(0x7F - l.limit) << (8 * k);
                }
            }
            s.reach = std::max(s.reach, w->place.at + 8u);
        }
    }
};

// The quick check of rows holding the first `present` columns.
quick_shape plan_shape(const std::vector<column_plan>& plan, std::uint32_t present) {
    quick_shape s;
    s.present = present;
    // The word lists only grow at their ends, but a word moved between
    // them must not leave a pointer behind: room is made first.
    for (quick_tests* t : {&s.plain, &s.nullable}) t->words.reserve(2 * present), t->limited.reserve(2 * present);
    word_planner words{s};
    std::uint32_t width = 0;
    for (std::uint32_t i = 0; i < present; ++i) {
        const column_plan& c = plan[i];
        const quick_place place{std::uint16_t(width), std::uint16_t(width + c.value_len)};
        quick_tests& t = c.nullable ? s.nullable : s.plain;
        const bool n = c.nullable;
        switch (value_test(c.test)) {
            case value_test::none:
                if (n) s.nulls.push_back(place.ind);
                break;
            case value_test::decimal: words.add(n, place, c.value_len, true); break;
            case value_test::variable: t.vars.push_back({place, 0, std::uint16_t(c.clen)}); break;
            case value_test::long_field: t.vars.push_back({place, long_descriptor_length, 0}); break;
            case value_test::date:
                words.add(n, place, 4, false);
                t.dates.push_back(place);
                break;
            case value_test::time:
                words.add(n, place, 3, false, {{0, 0x24}, {1, 0x59}, {2, 0x59}});
                t.midnights.push_back(place);
                break;
            case value_test::timestamp:
                words.add(n, place, 10, false, {{4, 0x24}, {5, 0x59}, {6, 0x59}});
                t.dates.push_back(place);
                break;
        }
        width += c.value_len + (n ? 1u : 0u);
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

namespace {

// The row's fixed area, its lengths from the fixed area start, and what the
// tests found so far.
struct quick_row {
    const std::uint8_t* fix;
    std::uint32_t fixlen, reclen;
    unsigned inds = 0;         // the null indicators met, ORed
    std::uint64_t fault = 0;   // not 0 once a test failed
    std::uint32_t varlen = 0;  // variable data of the values not null
};

// The tests of `t` on row `r`. With `nullable`, each test counts only when
// its column's null indicator is 0 (all bits of `counts` set) and not when it
// is 1 (none set): the value's bytes lie in the fixed area either way. Any
// other indicator is a fault, through `inds`.
template <bool nullable>
inline void run_tests(const quick_tests& t, quick_row& r) {
    const auto counts = [&r](const quick_place& p) -> std::uint64_t {
        if constexpr (!nullable) return ~std::uint64_t(0);
        const unsigned ind = r.fix[p.ind];
        r.inds |= ind;
        return std::uint64_t(ind) - 1;
    };
    // A sign nibble must be over 9: its bit is turned over and then tested
    // like the others. Words with limits test them as well.
    for (const quick_word& w : t.words) {
        const std::uint64_t x = load_u64(r.fix + w.place.at);
        const bcd_word_test n = nibbles_over_9(x);
        r.fault |= ((n.high & w.high) | ((n.low ^ w.sign) & w.low)) & counts(w.place);
    }
    for (const quick_word& w : t.limited) {
        const std::uint64_t x = load_u64(r.fix + w.place.at);
        const bcd_word_test n = nibbles_over_9(x);
        r.fault |= ((n.high & w.high) | ((n.low ^ w.sign) & w.low) | ((x + w.add) & w.top)) & counts(w.place);
    }
    for (const quick_place& p : t.dates) r.fault |= std::uint64_t(!month_day_ok(r.fix + p.at)) & counts(p);
    for (const quick_place& p : t.midnights) {
        const std::uint8_t* v = r.fix + p.at;
        r.fault |= std::uint64_t((v[0] == 0x24) & ((v[1] | v[2]) != 0)) & counts(p);
    }
    for (const quick_var& q : t.vars) {
        const std::uint32_t start = load_u16(r.fix + q.place.at), len = load_u16(r.fix + q.place.at + 2);
        // With the value inside the record, a value at the record's end is
        // empty (and a long field, of 20 bytes, cannot be there).
        const bool ok = (start >= r.fixlen) & (std::uint16_t(len - q.min_len) <= q.len_span) & (start + len <= r.reclen);
        const std::uint64_t c = counts(q.place);
        r.fault |= std::uint64_t(!ok) & c;
        r.varlen += len & std::uint32_t(c);
    }
}

}  // namespace

bool quick_row_ok(const quick_shape& s, const std::uint8_t* pg, std::size_t fixptr, std::size_t fixend,
                  std::size_t recend) {
    quick_row r{pg + fixptr, std::uint32_t(fixend - fixptr), std::uint32_t(recend - fixptr)};
    for (const std::uint16_t ind : s.nulls) r.inds |= r.fix[ind];
    run_tests<false>(s.plain, r);
    run_tests<true>(s.nullable, r);
    return (r.inds <= 1) & (r.fault == 0) & (r.fixlen + r.varlen <= r.reclen);
}

}  // namespace vektbl
