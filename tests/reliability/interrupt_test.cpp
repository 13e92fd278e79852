// SPDX-License-Identifier: Apache-2.0
// Repairs stopped at every write: vekscan and vekrebuild are ended (as a kill
// would end them) before each of their writes to the data file and the
// damaged-page list in a run with many repairs. After each stop every page is
// whole, old or new, the list is complete and names every page already
// rebuilt, and a second run finishes the job as one uninterrupted run does.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "child_run.hpp"
#include "fault_seam.hpp"
#include "relfiles.hpp"
#include "vekrebuild.hpp"
#include "vekscan.hpp"

namespace {

const std::vector<std::uint32_t> damaged{1, 2, 4, 5, 7};
const char* const keys = "+ORDER_ID+PART_CODE-ORDER_DATE+QTY";

std::vector<std::string> scan_args(const std::string& d, const std::string& req = "0") {
    return {d + "/SQL00001.DAT", d + "/report.txt", "0", req};
}
std::vector<std::string> rebuild_args(const std::string& d) {
    return {d + "/SQL00001.DAT", "1", keys, d + "/report.txt", "0"};
}

void copy_table(const std::string& from, const std::string& to) {
    for (const char* f : {"SQL00001.DAT", "SQL00001.DEP", "SQL00001.INX", "SQL00001.EIX"})
        if (vektest::exists(from + "/" + f)) relfix::copy_file(from + "/" + f, to + "/" + f);
}

// Request flags 0 empty a damaged page, 2 keep its valid records.
class InterruptedScan : public testing::TestWithParam<const char*> {};

std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

TEST_P(InterruptedScan, EveryStopLeavesWholePagesAndACompleteListAndASecondRunFinishes) {
    const std::string req = GetParam();
    vektest::scratch_dir orig, ref;
    relfix::make_table(orig.path(), 200, damaged);
    // Pages 3 and 6 carry a wrong file token: corrected and written back
    // without being listed.
    for (std::uint32_t p : {3u, 6u}) vektest::patch(orig.file("SQL00001.DAT"), p * vek::page_size + 20, {9, 0});
    copy_table(orig.path(), ref.path());
    const auto before = relfix::pages_of(orig.file("SQL00001.DAT"));

    int status = -1;
    const int writes = relfix::count_writes(vekscan_run, scan_args(ref.path(), req), {".DAT", ".DEP"}, &status);
    ASSERT_EQ(status, 4);
    const auto after = relfix::pages_of(ref.file("SQL00001.DAT"));
    const auto ref_dep = vektest::read_bytes(ref.file("SQL00001.DEP"));
    // One list write and one page write per damaged page, one write per corrected page.
    ASSERT_EQ(writes, int(2 * damaged.size() + 2));
    ASSERT_NE(after[3].bytes, before[3].bytes);

    for (int k = 1; k <= writes; ++k) {
        SCOPED_TRACE("stopped before write " + std::to_string(k));
        vektest::scratch_dir d;
        copy_table(orig.path(), d.path());
        ASSERT_EQ(relfix::run_stopped(vekscan_run, scan_args(d.path(), req), {{".DAT", ".DEP"}, k}), 99);

        const std::string dat = d.file("SQL00001.DAT"), dep = d.file("SQL00001.DEP");
        EXPECT_TRUE(relfix::pages_whole(dat, before, after));
        std::vector<std::uint32_t> listed;
        if (vektest::exists(dep)) {
            EXPECT_TRUE(relfix::read_dep(dep, listed));
        }
        const auto now = relfix::pages_of(dat);
        for (std::uint32_t p : damaged) {
            if (now[p].bytes != before[p].bytes) {
                EXPECT_NE(std::find(listed.begin(), listed.end(), p), listed.end()) << "page " << p;
            }
        }

        int again;
        {
            relfix::fault_scope none;
            again = relfix::call(vekscan_run, scan_args(d.path(), req));
        }
        EXPECT_EQ(again, 4);
        EXPECT_TRUE(relfix::same_pages(dat, ref.file("SQL00001.DAT")));
        EXPECT_EQ(vektest::read_bytes(dep), ref_dep);
        // Nothing is left behind but the files of an uninterrupted run.
        EXPECT_EQ(names_in(d.path()), names_in(ref.path()));
    }
}

INSTANTIATE_TEST_SUITE_P(BothRepairs, InterruptedScan, testing::Values("0", "2"),
                         [](const testing::TestParamInfo<const char*>& i) {
                             return std::string(i.param[0] == '0' ? "emptied" : "records_kept");
                         });

TEST(InterruptedRebuild, EveryStopLeavesWholePagesAndASecondRunFinishes) {
    vektest::scratch_dir orig, ref;
    relfix::make_table(orig.path(), 200, damaged);
    {
        relfix::fault_scope none;
        ASSERT_EQ(relfix::call(vekscan_run, scan_args(orig.path())), 4);
    }
    std::remove(orig.file("report.txt").c_str());
    copy_table(orig.path(), ref.path());
    const auto before = relfix::pages_of(orig.file("SQL00001.DAT"));

    int status = -1;
    const int writes = relfix::count_writes(vekrebuild_run, rebuild_args(ref.path()), {".DAT"}, &status);
    ASSERT_EQ(status, 2);
    ASSERT_GE(writes, int(damaged.size()));
    const auto after = relfix::pages_of(ref.file("SQL00001.DAT"));

    for (int k = 1; k <= writes; ++k) {
        SCOPED_TRACE("stopped before page write " + std::to_string(k));
        vektest::scratch_dir d;
        copy_table(orig.path(), d.path());
        ASSERT_EQ(relfix::run_stopped(vekrebuild_run, rebuild_args(d.path()), {{".DAT"}, k}), 99);
        const std::string dat = d.file("SQL00001.DAT");
        EXPECT_TRUE(relfix::pages_whole(dat, before, after));
        // Nothing was renamed before the run ended.
        EXPECT_TRUE(vektest::exists(d.file("SQL00001.INX")));

        int again;
        {
            relfix::fault_scope none;
            again = relfix::call(vekrebuild_run, rebuild_args(d.path()));
        }
        EXPECT_EQ(again, 2);
        EXPECT_TRUE(relfix::same_pages(dat, ref.file("SQL00001.DAT")));
        EXPECT_TRUE(vektest::exists(d.file("SQL00001.EIX")));
        EXPECT_FALSE(vektest::exists(d.file("SQL00001.INX")));
    }
}

}  // namespace
