// SPDX-License-Identifier: Apache-2.0
// The quick row check holds the value rules of format/row.hpp in the form of
// bit masks and tables. These tests hold it to the rules, value by value, on
// one-column rows: every date (all 2^32 byte values in an optimised build;
// in a debug or sanitizer build every month and day byte with a set of
// years, and every year with a set of months and days), every time (2^24),
// and for packed decimals of every precision and for timestamps every value
// of each byte in turn, over several valid values. Null indicators and the
// places of variable data and long fields are covered whole over small
// domains.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "format/formats.hpp"
#include "vekchquick.hpp"

namespace {

using namespace vek;

#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
constexpr bool optimised_build = true;
#else
constexpr bool optimised_build = false;
#endif

col_desc column(std::uint16_t type, std::int16_t clen, std::uint16_t nullable = col_not_nullable) {
    col_desc d{type, {}, nullable};
    d.length.set_clen(clen);
    return d;
}

col_desc decimal(std::uint8_t m, std::uint16_t nullable = col_not_nullable) {
    col_desc d{ct_decimal, {}, nullable};
    d.length.set_dlen(m, 0);
    return d;
}

// The quick check of rows of one column, whose fixed area holds just it.
struct one_column {
    std::vector<vektbl::column_plan> plan;
    vektbl::quick_plan quick;
    const vektbl::quick_shape* shape = nullptr;
    std::uint32_t width = 0;  // the fixed area: the value and its null indicator

    explicit one_column(const col_desc& d) : plan{vektbl::plan_column(d)}, quick(vektbl::plan_quick(plan)) {
        width = plan[0].col.value_len + (plan[0].col.nullable ? 1 : 0);
        if (width < quick.shape_of.size() && quick.shape_of[width] >= 0)
            shape = &quick.shapes[std::size_t(quick.shape_of[width])];
    }

    // The quick check's verdict on a row whose fixed area is `fix[0, width)`
    // and whose record ends `room` bytes after the fixed area start;
    // `fix` holds the bytes the check reads.
    bool passes(const std::uint8_t* fix, std::uint32_t room) const {
        return vektbl::quick_row_ok(*shape, fix, 0, width, room);
    }
};

// A buffer for the bytes the quick check reads of a one-column row.
struct row_buffer {
    std::uint8_t b[64] = {};
};

// Runs `work(first, last)` over [0, n) split among the processors.
template <class F>
void in_parallel(std::uint32_t n, F work) {
    const unsigned threads = std::max(1u, std::min(std::thread::hardware_concurrency(), 16u));
    std::vector<std::thread> pool;
    const auto bound = [&](unsigned t) { return std::uint32_t(std::uint64_t(n) * t / threads); };
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back([&, t] { work(bound(t), bound(t + 1)); });
    for (auto& th : pool) th.join();
}

// Disagreements of a run, and the first value met.
struct disagreements {
    std::atomic<std::uint64_t> count{0};
    std::atomic<std::uint64_t> first{~std::uint64_t(0)};
    void add(std::uint64_t value) {
        ++count;
        std::uint64_t f = first.load();
        while (value < f && !first.compare_exchange_weak(f, value)) {
        }
    }
};

bool date_ok(const std::uint8_t* v) { return date_fault(std::span<const std::uint8_t, 4>(v, 4)) == value_fault::none; }
bool time_ok(const std::uint8_t* v) { return time_fault(std::span<const std::uint8_t, 3>(v, 3)) == value_fault::none; }
bool stamp_ok(const std::uint8_t* v) {
    return timestamp_fault(std::span<const std::uint8_t, 10>(v, 10)) == value_fault::none;
}

// Year bytes that tell the leap years and the digit faults apart.
const std::uint16_t telling_years[] = {0x0000, 0x0004, 0x0100, 0x1900, 0x1996, 0x1997, 0x2000, 0x2024,
                                       0x2100, 0x9999, 0x9996, 0x0A00, 0x00A0, 0x000A, 0x1AFF, 0xFFFF};
// Month and day bytes (month first) on both sides of each limit.
const std::uint16_t telling_month_days[] = {0x0100, 0x0101, 0x0131, 0x0132, 0x0228, 0x0229, 0x0230, 0x0430,
                                            0x0431, 0x1231, 0x1301, 0x0001, 0x0A01, 0x010A, 0x1F01, 0x2001,
                                            0x0929, 0x0931, 0x1130, 0x1131, 0x0999, 0xFFFF};

TEST(QuickCheckAgainstTheRules, EveryDate) {
    const one_column q(column(ct_date, 4));
    ASSERT_NE(q.shape, nullptr);
    disagreements d;
    const auto check = [&](row_buffer& r, std::uint32_t v) {
        store_u32(r.b, v);  // the bytes of `v`, least significant first
        if (q.passes(r.b, 4) != date_ok(r.b)) d.add(v);
    };
    std::uint64_t checked = 0;
    if (optimised_build) {
        // Every 4-byte value: the year's first byte is split among the processors.
        in_parallel(256, [&](std::uint32_t first, std::uint32_t last) {
            row_buffer r;
            for (std::uint32_t hi = first; hi < last; ++hi)
                for (std::uint32_t lo = 0; lo < (1u << 24); ++lo) check(r, hi << 24 | lo);
        });
        checked = std::uint64_t(1) << 32;
    } else {
        // Stored as the bytes of a 32-bit number: the year's bytes low, the
        // day's high.
        const auto value = [](std::uint32_t year, std::uint32_t md) {
            return (year >> 8) | (year & 0xFF) << 8 | (md >> 8) << 16 | (md & 0xFF) << 24;
        };
        row_buffer r;
        for (const std::uint16_t year : telling_years)
            for (std::uint32_t md = 0; md < 0x10000; ++md) check(r, value(year, md));
        for (const std::uint16_t md : telling_month_days)
            for (std::uint32_t year = 0; year < 0x10000; ++year) check(r, value(year, md));
        checked = (std::size(telling_years) + std::size(telling_month_days)) * 0x10000ull;
    }
    const std::uint64_t f = d.first.load();
    EXPECT_EQ(d.count.load(), 0u) << "of " << checked << " dates; the first is of bytes " << std::hex << (f & 0xFF)
                                  << " " << (f >> 8 & 0xFF) << " " << (f >> 16 & 0xFF) << " " << (f >> 24 & 0xFF);
}

TEST(QuickCheckAgainstTheRules, EveryTime) {
    const one_column q(column(ct_time, 3));
    ASSERT_NE(q.shape, nullptr);
    disagreements d;
    in_parallel(256, [&](std::uint32_t first, std::uint32_t last) {
        row_buffer r;
        for (std::uint32_t hi = first; hi < last; ++hi)
            for (std::uint32_t lo = 0; lo < 0x10000; ++lo) {
                r.b[0] = std::uint8_t(hi), r.b[1] = std::uint8_t(lo >> 8), r.b[2] = std::uint8_t(lo);
                if (q.passes(r.b, 3) != time_ok(r.b)) d.add(hi << 16 | lo);
            }
    });
    EXPECT_EQ(d.count.load(), 0u) << "the first is 0x" << std::hex << d.first.load();
}

TEST(QuickCheckAgainstTheRules, TimestampsByteByByte) {
    const one_column q(column(ct_timestamp, 10));
    ASSERT_NE(q.shape, nullptr);
    const std::vector<std::vector<std::uint8_t>> bases = {
        {0x19, 0x92, 0x07, 0x04, 0x24, 0x30, 0x00, 0x99, 0x99, 0x99},
        {0x20, 0x00, 0x02, 0x29, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0x00, 0x00, 0x12, 0x00, 0x23, 0x59, 0x59, 0x00, 0x00, 0x01},
        {0x19, 0x00, 0x02, 0x28, 0x12, 0x00, 0x00, 0x12, 0x34, 0x56},
        {0x99, 0x99, 0x04, 0x30, 0x24, 0x59, 0x59, 0x90, 0x09, 0x99},
    };
    int valid = 0, invalid = 0;
    for (const auto& base : bases) {
        ASSERT_TRUE(stamp_ok(base.data()));
        for (std::size_t at = 0; at < 10; ++at)
            for (int v = 0; v < 256; ++v) {
                row_buffer r;
                std::copy(base.begin(), base.end(), r.b);
                r.b[at] = std::uint8_t(v);
                const bool ok = stamp_ok(r.b);
                (ok ? valid : invalid) += 1;
                ASSERT_EQ(q.passes(r.b, 10), ok) << "byte " << at << " = 0x" << std::hex << v;
            }
    }
    // Every hour, minute and second byte of two dates, and every month and
    // day byte of the telling years.
    for (const auto& base : {bases[0], bases[1]}) {
        disagreements d;
        in_parallel(256, [&](std::uint32_t first, std::uint32_t last) {
            row_buffer r;
            std::copy(base.begin(), base.end(), r.b);
            for (std::uint32_t hms = first << 16; hms < last << 16; ++hms) {
                r.b[4] = std::uint8_t(hms >> 16), r.b[5] = std::uint8_t(hms >> 8), r.b[6] = std::uint8_t(hms);
                if (q.passes(r.b, 10) != stamp_ok(r.b)) d.add(hms);
            }
        });
        EXPECT_EQ(d.count.load(), 0u) << "the first time bytes are 0x" << std::hex << d.first.load();
    }
    for (const std::uint16_t year : telling_years) {
        row_buffer r;
        std::copy(bases[3].begin(), bases[3].end(), r.b);
        r.b[0] = std::uint8_t(year >> 8), r.b[1] = std::uint8_t(year);
        for (std::uint32_t md = 0; md < 0x10000; ++md) {
            r.b[2] = std::uint8_t(md >> 8), r.b[3] = std::uint8_t(md);
            if (q.passes(r.b, 10) != stamp_ok(r.b)) FAIL() << "year 0x" << std::hex << year << ", 0x" << md;
        }
    }
    EXPECT_GT(valid, 500);
    EXPECT_GT(invalid, 5000);
}

TEST(QuickCheckAgainstTheRules, PackedDecimalsOfEveryPrecisionByteByByte) {
    for (int m = 1; m <= 31; ++m) {
        SCOPED_TRACE(testing::Message() << "precision " << m);
        const one_column q(decimal(std::uint8_t(m)));
        ASSERT_NE(q.shape, nullptr);
        const std::size_t n = std::size_t(decimal_bytes(m));
        ASSERT_EQ(q.width, n);
        // Valid values: zeros with a plus sign, nines with a minus sign, mixed digits.
        std::vector<std::vector<std::uint8_t>> bases(3, std::vector<std::uint8_t>(n));
        for (std::size_t i = 0; i < n; ++i) {
            bases[0][i] = 0x00;
            bases[1][i] = 0x99;
            bases[2][i] = std::uint8_t(((i * 3) % 10) << 4 | (i * 7 + 1) % 10);
        }
        bases[0][n - 1] = 0x0C, bases[1][n - 1] = 0x9D, bases[2][n - 1] = 0x5F;
        for (const auto& base : bases) {
            ASSERT_EQ(decimal_fault(base), value_fault::none);
            for (std::size_t at = 0; at < n; ++at)
                for (int v = 0; v < 256; ++v) {
                    row_buffer r;
                    std::copy(base.begin(), base.end(), r.b);
                    r.b[at] = std::uint8_t(v);
                    const bool ok = decimal_fault(cbytes(r.b, n)) == value_fault::none;
                    ASSERT_EQ(q.passes(r.b, std::uint32_t(n)), ok) << "byte " << at << " = 0x" << std::hex << v;
                }
        }
    }
}

// A nullable column passes the quick check as the rules say: indicator 0
// with a valid value, 1 with any value, never another indicator.
TEST(QuickCheckAgainstTheRules, NullIndicatorsOfEveryKind) {
    struct kind_case {
        col_desc d;
        std::vector<std::uint8_t> valid, invalid;
    };
    const kind_case cases[] = {
        {column(ct_smallint, 2, col_nullable), {0x01, 0x02}, {}},
        {column(ct_char, 5, col_nullable), {'a', 'b', 'c', 'd', 'e'}, {}},
        {decimal(5, col_nullable), {0x12, 0x34, 0x5C}, {0x12, 0x34, 0x56}},
        {column(ct_date, 4, col_nullable), {0x19, 0x96, 0x02, 0x29}, {0x19, 0x97, 0x02, 0x29}},
        {column(ct_time, 3, col_nullable), {0x24, 0x00, 0x00}, {0x24, 0x00, 0x01}},
        {column(ct_timestamp, 10, col_nullable), {0x19, 0x96, 0x02, 0x29, 0x24, 0x59, 0x59, 0, 0, 0},
         {0x19, 0x96, 0x02, 0x29, 0x25, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.d.type);
        const one_column q(c.d);
        ASSERT_NE(q.shape, nullptr);
        const std::size_t n = c.valid.size();
        ASSERT_EQ(q.width, n + 1);
        for (int ind = 0; ind < 256; ++ind) {
            const null_state s = null_state_of(std::uint8_t(ind));
            for (const auto* v : {&c.valid, &c.invalid}) {
                if (v->empty()) continue;
                row_buffer r;
                std::copy(v->begin(), v->end(), r.b);
                r.b[n] = std::uint8_t(ind);
                const bool value_ok = fixed_value_fault(q.plan[0].col.kind, cbytes(r.b, n)) == value_fault::none;
                const bool ok = s == null_state::null || (s == null_state::not_null && value_ok);
                EXPECT_EQ(q.passes(r.b, q.width), ok) << "indicator " << ind;
            }
        }
    }
}

// Every offset and length of variable data and of a long field descriptor
// in records of every room up to 48 bytes past the fixed area start.
TEST(QuickCheckAgainstTheRules, EveryPlaceOfVariableDataAndLongFields) {
    for (const col_desc& d : {column(ct_varchar, 6), column(ct_vargraphic, 1), column(ct_longvarchar, long_clen),
                              column(ct_varchar, 6, col_nullable)}) {
        SCOPED_TRACE(testing::Message() << "type " << d.type << ", nullable " << d.nullable);
        const one_column q(d);
        ASSERT_NE(q.shape, nullptr);
        const column_layout& c = q.plan[0].col;
        int valid = 0;
        for (std::uint32_t room = q.width; room <= 48; ++room)
            for (std::uint32_t off = 0; off <= 56; ++off)
                for (std::uint32_t len = 0; len <= 30; ++len) {
                    row_buffer r;
                    store_u16(r.b, std::uint16_t(off));
                    store_u16(r.b + 2, std::uint16_t(len));
                    const value_fault f = c.kind == value_kind::variable
                                              ? variable_fault(off, len, q.width, room, c.limit)
                                              : long_field_fault(off, len, q.width, room);
                    valid += f == value_fault::none;
                    ASSERT_EQ(q.passes(r.b, room), f == value_fault::none)
                        << "room " << room << ", offset " << off << ", length " << len;
                }
        EXPECT_GT(valid, 50);
    }
}

}  // namespace
