// SPDX-License-Identifier: Apache-2.0
// The quick row check against the full column walk: on rows of every column
// type with bytes changed at random (digits, signs, field limits, null
// indicators, variable places and lengths, nulls over bad values, rows
// stopping short), the quick check passes a row exactly when the full walk
// reports nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "tblfile.hpp"
#include "vektblverify.hpp"

namespace {

using namespace vek;
using namespace tbltest;

// The verifier's run state set up for rows of `cols`, its report going nowhere.
struct row_checker {
    std::FILE* sink = std::fopen("/dev/null", "w");
    explicit row_checker(const std::vector<column>& cols) {
        vektbl::g = vektbl::run_state{};
        vektbl::g.msg = sink;
        vektbl::g.descread = 1;
        for (const column& c : cols) {
            const col_desc d = pagebuild::desc_of(c);
            vektbl::g.columns.push_back(d);
            vektbl::g.plan.push_back(vektbl::plan_column(d));
        }
        vektbl::g.quick = vektbl::plan_quick(vektbl::g.plan);
    }
    ~row_checker() {
        vektbl::g.msg = nullptr;
        std::fclose(sink);
    }

    // Whether the full walk reports the record at `rec` of `pg`.
    static bool full_walk_reports(const page& pg, std::size_t rec) {
        return vektbl::vekchd_row(pg.data(), rec, load_u16(pg.data() + rec + 2));
    }
};

std::vector<column> quick_columns() {
    auto cols = every_type_columns();
    // Decimals of one word, of exactly eight bytes and of two words.
    cols.push_back(decimal(15, 2, col_not_nullable));
    cols.push_back(decimal(17, 0));
    cols.push_back(decimal(31, 31));
    cols.push_back({ct_date, 4, col_not_nullable});
    cols.push_back({ct_time, 3, col_not_nullable});
    cols.push_back({ct_timestamp, 10, col_not_nullable});
    cols.push_back({ct_varchar, 6, col_not_nullable});
    cols.push_back({ct_smallint, 2});  // a last column that may be left out
    return cols;
}

TEST(QuickRowCheck, AgreesWithTheFullColumnWalk) {
    const auto cols = quick_columns();
    row_checker checker(cols);
    ASSERT_FALSE(vektbl::g.quick.shapes.empty());
    std::mt19937 rng(11);
    const std::uint8_t telling[] = {0x00, 0x01, 0x02, 0x09, 0x0A, 0x12, 0x13, 0x24, 0x25, 0x28, 0x29,
                                    0x30, 0x31, 0x32, 0x59, 0x5A, 0x60, 0x90, 0x99, 0x9A, 0xA0, 0xFF};
    int quick_taken = 0, quick_passed = 0, clean = 0, faulty = 0;
    for (int round = 0; round < 40000; ++round) {
        std::vector<value> vals;
        for (const column& c : cols) {
            value v = sample_value(c, round);
            v.null = c.nullable == col_nullable && rng() % 4 == 0;
            vals.push_back(v);
        }
        auto body = row_body(cols, vals);
        const std::size_t fixlen = load_u16(body.data() + 2);
        // Change up to three bytes of the fixed area (sometimes none).
        const int changes = int(rng() % 4);
        for (int i = 0; i < changes; ++i) {
            const std::size_t at = 4 + rng() % fixlen;
            body[at] = rng() % 2 ? telling[rng() % sizeof telling] : std::uint8_t(rng());
        }
        // Sometimes leave out the last column, or cut the fixed area anywhere.
        if (rng() % 8 == 0) {
            const std::size_t cut = rng() % 2 ? 3 : 1 + rng() % 20;
            store_u16(body.data() + 2, std::uint16_t(fixlen - cut));
        }
        // Sometimes a shorter record than its variable data needs.
        if (rng() % 16 == 0) body.resize(body.size() - 1 - rng() % 8);

        page pg{};
        const auto rec = record(rt_user, body);
        const std::size_t at = rng() % 2 ? 100 : page_size - 6 - rec.size();  // also right at the data area's end
        std::copy(rec.begin(), rec.end(), pg.bytes.begin() + std::ptrdiff_t(at));

        const bool reported = row_checker::full_walk_reports(pg, at);
        (reported ? faulty : clean) += 1;
        // The gate the slot loop uses never passes a row the walk reports.
        const bool passed = vektbl::row_passes_quick(vektbl::g.quick, vektbl::g.dtoken, pg.data(), at, std::uint16_t(rec.size()));
        EXPECT_FALSE(passed && reported) << "round " << round;
        quick_passed += passed;
        const std::size_t fixptr = at + 4 + row_body_fixed_start;
        const std::size_t fixend = fixptr + load_u16(pg.data() + at + 6), recend = at + rec.size();
        const auto& q = vektbl::g.quick;
        const std::size_t len = fixend - fixptr;
        if (fixend > recend || len >= q.shape_of.size() || q.shape_of[len] < 0) continue;
        const auto& shape = q.shapes[std::size_t(q.shape_of[len])];
        if (fixptr + shape.reach > page_size) continue;
        ++quick_taken;
        EXPECT_EQ(vektbl::quick_row_ok(shape, pg.data(), fixptr, fixend, recend), !reported)
            << "round " << round << ", fixed area " << len << " bytes";
        if (::testing::Test::HasFailure()) break;
    }
    // Both outcomes must have been met often, through the quick check.
    EXPECT_GT(quick_taken, 30000);
    EXPECT_GT(quick_passed, 5000);
    EXPECT_GT(clean, 5000);
    EXPECT_GT(faulty, 5000);
}

}  // namespace
