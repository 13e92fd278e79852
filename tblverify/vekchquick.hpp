// SPDX-License-Identifier: Apache-2.0
// The quick row check: its plan, worked out once per run from the table
// description, and the check itself, made for every row of a usual shape.
// A column's place in the fixed area follows from the description alone, so
// for each fixed area length at which a row is whole the columns' places
// and tests are known in advance. A row of such a length is checked by
// short lists of tests, one kind at a time, without reports and with few
// branches; any row they do not pass goes through the full column walk,
// which finds and reports its fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/formats.hpp"
#include "format/rowdecode.hpp"

namespace vektbl {

// What the row checks need of one column of the loaded description, worked
// out once for the run instead of once a row.
struct column_plan {
    vek::column_layout col;   // how its value is decoded and which rule it follows
    bool bad_length = false;  // a float whose length is not 8 or a timestamp whose length is not 10
};
column_plan plan_column(const vek::col_desc& c);

// A value the quick row check tests in a fixed area of a known length:
// where it lies and, for a column that has one, where its null indicator lies.
struct quick_place {
    std::uint16_t at = 0;   // the value (or word), from the fixed area start
    std::uint16_t ind = 0;  // its null indicator
};

// Eight bytes of binary coded decimal read as one word, of one value (or of
// several values of columns without null indicators). Bit 4 of a byte in
// `digits` asks for both its nibbles to be digits, or with that bit also in
// `sign` for its low nibble to be a sign (0xA to 0xF); a byte whose bit 7 is
// set in `top` is a field with a limit, over which the byte plus its byte of
// `add` reaches bit 7.
struct quick_word {
    quick_place place;
    std::uint64_t digits = 0, sign = 0, add = 0, top = 0;
};

// Two words tested together, lane by lane, in one 128-bit vector.
using word_x2 = std::uint64_t __attribute__((vector_size(16)));
struct quick_word_pair {
    std::uint16_t at[2], ind[2];  // as in quick_place
    word_x2 digits, sign, add, top;
};

// A variable value or long field descriptor: its place and length within
// the record, the length from `min_len` to `min_len + len_span`.
struct quick_var {
    quick_place place;
    std::uint16_t min_len = 0, len_span = 0;
};

// The value tests of the columns of one kind: with or without a null indicator.
struct quick_tests {
    std::vector<quick_word_pair> words;  // digits, signs and field limits
    std::vector<quick_place> dates;      // month and day of dates and timestamps
    std::vector<quick_place> midnights;  // times: hour 24 only as 24:00:00
    std::vector<quick_var> vars;         // variable values and long fields
};

// The quick check of rows whose fixed area holds exactly the first
// `present` columns.
struct quick_shape {
    std::uint32_t present = 0;
    std::uint32_t reach = 0;           // bytes from the fixed area start that the tests read
    std::vector<std::uint16_t> nulls;  // null indicators of columns without a value test
    quick_tests plain;                 // columns without a null indicator
    quick_tests nullable;              // columns with one (which the tests also check)
};

// The quick row check of a description: every column's place is fixed by
// the description alone, so a row whose fixed area ends where a column
// starts (or after the last), all columns left out being nullable, can be
// checked without walking the column rules. A plan has no shapes when some
// column needs the full walk (unknown type, wrong length, a value shorter
// than its test reads).
struct quick_plan {
    std::vector<std::int32_t> shape_of;  // by fixed area length: index in `shapes`, or -1 (full walk)
    std::vector<quick_shape> shapes;
};

// The quick row check of a description whose columns have `plan`.
quick_plan plan_quick(const std::vector<column_plan>& plan);

// The tests, without reports.
namespace quick {

// The last day of each month, as a decimal byte, by the month's decimal
// byte (0x12 for December); 0 for a byte that is no month. February has 28.
struct month_days_table {
    std::uint8_t days[256] = {};
    constexpr month_days_table() {
        for (int m = 1; m <= 12; ++m) {
            const int d = vek::days_in_month(m, 1);
            days[(m / 10) * 16 + m % 10] = std::uint8_t((d / 10) * 16 + d % 10);
        }
    }
};
inline constexpr month_days_table month_days{};

// Month and day of a date whose digits are right.
inline bool month_day_ok(const std::uint8_t* v) {
    const std::uint8_t last = month_days.days[v[2]];
    if (v[3] <= last) [[likely]]
        return last != 0;
    // Only the 29th of February of a leap year lies past the table.
    return v[2] == 0x02 && v[3] == 0x29 && vek::is_leap_year(vek::bcd2(v[0]) * 100 + vek::bcd2(v[1]));
}

// The row's fixed area, its lengths from the fixed area start, and what the
// tests found so far.
struct row {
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
inline void run_tests(const quick_tests& t, row& r) {
    const auto counts = [&r](const quick_place& p) -> std::uint64_t {
        if constexpr (!nullable) return ~std::uint64_t(0);
        const unsigned ind = r.fix[p.ind];
        r.inds |= ind;
        return std::uint64_t(ind) - 1;
    };
    // A sign nibble must be over 9: its bit is turned over and then tested
    // like the others.
    constexpr word_x2 nibble = {0x0F0F0F0F0F0F0F0FULL, 0x0F0F0F0F0F0F0F0FULL};
    constexpr word_x2 six = {0x0606060606060606ULL, 0x0606060606060606ULL};
    for (const quick_word_pair& w : t.words) {
        const word_x2 x = {vek::load_u64(r.fix + w.at[0]), vek::load_u64(r.fix + w.at[1])};
        // Bit 4 of each byte of `high` (of `low`) is set exactly when its high
        // (low) nibble exceeds 9: a nibble plus 6 then reaches 16, and no
        // byte carries into the next.
        const word_x2 high = ((x >> 4) & nibble) + six, low = (x & nibble) + six;
        word_x2 f = ((high | (low ^ w.sign)) & w.digits) | ((x + w.add) & w.top);
        if constexpr (nullable) {
            const unsigned a = r.fix[w.ind[0]], b = r.fix[w.ind[1]];
            r.inds |= a | b;
            f &= word_x2{std::uint64_t(a) - 1, std::uint64_t(b) - 1};
        }
        r.fault |= f[0] | f[1];
    }
    for (const quick_place& p : t.dates) r.fault |= std::uint64_t(!month_day_ok(r.fix + p.at)) & counts(p);
    for (const quick_place& p : t.midnights) {
        const std::uint8_t* v = r.fix + p.at;
        r.fault |= std::uint64_t((v[0] == 0x24) & ((v[1] | v[2]) != 0)) & counts(p);
    }
    for (const quick_var& q : t.vars) {
        const std::uint32_t start = vek::load_u16(r.fix + q.place.at), len = vek::load_u16(r.fix + q.place.at + 2);
        // With the value inside the record, a value at the record's end is
        // empty (and a long field, of 20 bytes, cannot be there).
        const bool ok = (start >= r.fixlen) & (std::uint16_t(len - q.min_len) <= q.len_span) & (start + len <= r.reclen);
        const std::uint64_t c = counts(q.place);
        r.fault |= std::uint64_t(!ok) & c;
        r.varlen += len & std::uint32_t(c);
    }
}

}  // namespace quick

// The quick check of a row of shape `s` whose fixed area spans `fixptr` to
// `fixend` inside a record ending at `recend`, with `fixptr + s.reach` at
// most the page size. True only when the full column walk would report
// nothing; false sends the row to it. Always inlined into the slot loop: a
// call for every row costs more than the tests of a usual row.
[[gnu::always_inline]] inline bool quick_row_ok(const quick_shape& s, const std::uint8_t* pg, std::size_t fixptr,
                                                std::size_t fixend, std::size_t recend) {
    quick::row r{pg + fixptr, std::uint32_t(fixend - fixptr), std::uint32_t(recend - fixptr)};
    for (const std::uint16_t ind : s.nulls) r.inds |= r.fix[ind];
    quick::run_tests<false>(s.plain, r);
    quick::run_tests<true>(s.nullable, r);
    return (r.inds <= 1) & (r.fault == 0) & (r.fixlen + r.varlen <= r.reclen);
}

// The quick check of the table data record at page offset `rec` with length
// `reclen`, inside the page, of the table `dtoken` whose rows have plan `q`:
// true when the row is of a shape the plan knows and passes it, so that the
// full column walk would report nothing; false when the walk must run.
inline bool row_passes_quick(const quick_plan& q, std::int32_t dtoken, const std::uint8_t* pg, std::size_t rec,
                             std::uint16_t reclen) {
    // A plan that cannot be used has no shapes.
    using vek::row_layout;
    const std::size_t body = rec + sizeof(vek::dms_rechdr), recend = rec + reclen;
    const std::size_t fixptr = body + row_layout::fixed, fixlen = vek::load_u16(pg + body + row_layout::fixlen);
    if (fixlen >= q.shape_of.size() || std::int32_t(pg[body + row_layout::ttoken]) != dtoken ||
        fixptr + fixlen > recend || recend > vek::page_size)
        return false;
    const std::int32_t shape = q.shape_of[fixlen];
    if (shape < 0) return false;
    const quick_shape& s = q.shapes[std::size_t(shape)];
    return fixptr + s.reach <= vek::page_size && quick_row_ok(s, pg, fixptr, fixptr + fixlen, recend);
}

}  // namespace vektbl
