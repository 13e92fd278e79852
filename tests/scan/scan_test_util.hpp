// SPDX-License-Identifier: Apache-2.0
// Running vekscan on a scratch data file and building expected reports.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan/fixture.hpp"
#include "support/e2e.hpp"

namespace scanfix {

// One page's part of an expected report: its heading and dump, then its messages.
struct page_report {
    std::uint32_t pnum;
    vek::page image;  // the page as the inspector first reported it
    std::vector<std::string> messages;
};

inline std::string expected_report(const std::string& dat, const std::vector<page_report>& pages) {
    std::string s = title(dat);
    for (const auto& p : pages) {
        s += page_dump(p.pnum, p.image);
        for (const auto& m : p.messages) s += m;
    }
    return s;
}

// Compares two report texts; on a difference shows where it begins.
inline testing::AssertionResult same_text(const std::string& actual, const std::string& expected) {
    if (actual == expected) return testing::AssertionSuccess();
    std::size_t i = 0;
    while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
    const std::size_t from = i > 80 ? i - 80 : 0;
    return testing::AssertionFailure() << "texts differ at byte " << i << " (sizes " << actual.size() << " and "
                                       << expected.size() << ")\n actual:   ..." << actual.substr(from, 200)
                                       << "\n expected: ..." << expected.substr(from, 200);
}
#define EXPECT_SAME_TEXT(a, b) EXPECT_TRUE(::scanfix::same_text((a), (b)))

class ScanTest : public testing::Test {
protected:
    vektest::scratch_dir dir;
    std::string dat = dir.file("SQL00001.DAT");
    std::string rpt = dir.file("report.txt");
    std::string dep = dir.file("SQL00001.DEP");

    vektest::run_result scan(const std::string& req = "0", std::vector<std::string> extra = {},
                             const std::string& sig = "0") {
        std::vector<std::string> args{dat, rpt, sig, req};
        args.insert(args.end(), extra.begin(), extra.end());
        return vektest::run(vektest::program("vekscan"), args);
    }
    vek::page page(std::uint32_t n) { return vektest::read_page(dat, n); }
    std::string report() { return vektest::read_text(rpt); }
};

// The page a new-bias repair leaves: stamped, every row slot discarded,
// free space figures reset.
inline vek::page emptied(vek::page pg, std::uint32_t first_kept = 0) {
    set_lsn(pg, vek::lsn_emptied);
    std::uint16_t count = get_u16(pg, o_slot_count);
    if (count > 255) count = 255;
    if (count < first_kept) count = std::uint16_t(first_kept);
    set_u16(pg, o_slot_count, count);
    for (std::uint32_t s = first_kept; s < count; ++s) set_slot(pg, s, vek::slot_discarded);
    set_u16(pg, o_tot_free_sp, 4020);
    set_u16(pg, o_free_blk_ptr, 4019);
    set_u16(pg, o_max_rec_sz, 0);
    set_u16(pg, o_tot_resv_sp, 0);
    set_u16(pg, o_tot_resv_young, 0);
    for (std::size_t i = o_youngest_tid; i < o_slots; ++i) pg.bytes[i] = 0;
    return pg;
}

inline std::vector<std::uint8_t> bytes_of(const vek::page& pg) { return {pg.bytes.begin(), pg.bytes.end()}; }

}  // namespace scanfix
