// SPDX-License-Identifier: Apache-2.0
// Two writers of one table at once: the first run is held part way; the
// second cannot take the data file's run lock (or the list), ends with its
// status before it changes anything, and once the first run goes on the
// file is repaired exactly as by one run alone.
#include <gtest/gtest.h>

#include <string>

#include "child_run.hpp"
#include "fault_seam.hpp"
#include "relfiles.hpp"
#include "vekrebuild.hpp"
#include "vekscan.hpp"

namespace {

TEST(ConcurrentScans, SecondRunCannotTakeTheDataFileAndNothingIsCorrupted) {
    vektest::scratch_dir d, ref;
    relfix::make_table(d.path(), 200, {1, 2, 4});
    relfix::copy_file(d.file("SQL00001.DAT"), ref.file("SQL00001.DAT"));
    {
        relfix::fault_scope none;
        ASSERT_EQ(relfix::call(vekscan_run, {ref.file("SQL00001.DAT"), ref.file("r.txt"), "0", "0"}), 4);
    }

    const std::string dat = d.file("SQL00001.DAT");
    // Writes: list and page 1, list and page 2, ...: held before the list
    // names page 2, with page 1 already rebuilt.
    relfix::held_run first(vekscan_run, {dat, d.file("first.txt"), "0", "0"}, {{".DAT", ".DEP"}, 3});
    ASSERT_TRUE(first.wait_held());

    const auto held = vektest::read_bytes(dat);
    auto second = vektest::run(vektest::program("vekscan"), {dat, d.file("second.txt"), "0", "0"});
    EXPECT_EQ(second.status, 243);
    EXPECT_EQ(second.err, "vekscan: " + dat + " is in use by another run\n");
    const std::string report = vektest::read_text(d.file("second.txt"));
    const std::string busy = "\nAn Unexpected OS2 Error has occurred b010";
    EXPECT_TRUE(report.size() >= busy.size() && report.compare(report.size() - busy.size(), busy.size(), busy) == 0)
        << report.substr(report.size() > 200 ? report.size() - 200 : 0);
    // The second run changed nothing: page 2 was not rebuilt without its list entry.
    EXPECT_EQ(vektest::read_bytes(dat), held);

    EXPECT_EQ(first.release(), 4);
    EXPECT_TRUE(relfix::same_pages(dat, ref.file("SQL00001.DAT")));
    EXPECT_EQ(vektest::read_bytes(d.file("SQL00001.DEP")), vektest::read_bytes(ref.file("SQL00001.DEP")));
}

// The reconstructor cannot open the list while an inspection holds it: it
// would rebuild from a list the inspection has not finished.
TEST(ConcurrentScanAndRebuild, RebuildCannotOpenTheListWhileTheScanHoldsIt) {
    vektest::scratch_dir d;
    relfix::make_table(d.path(), 200, {1, 2, 4});
    const std::string dat = d.file("SQL00001.DAT");
    relfix::held_run scan(vekscan_run, {dat, d.file("scan.txt"), "0", "0"}, {{".DAT", ".DEP"}, 3});
    ASSERT_TRUE(scan.wait_held());

    const auto held = vektest::read_bytes(dat);
    auto rebuild = vektest::run(vektest::program("vekrebuild"),
                                {dat, "1", "+ORDER_ID+PART_CODE-ORDER_DATE+QTY", d.file("rebuild.txt"), "0"});
    EXPECT_EQ(rebuild.status, 247);
    EXPECT_EQ(vektest::read_text(d.file("rebuild.txt")), "\nReConstruct Failure - DEP I/O error                  \n");
    EXPECT_EQ(vektest::read_bytes(dat), held);
    EXPECT_TRUE(vektest::exists(d.file("SQL00001.INX")));
    EXPECT_EQ(scan.release(), 4);
}

constexpr const char* keys = "+ORDER_ID+PART_CODE-ORDER_DATE+QTY";

// A scan that only corrects page headers never takes the list, so the list
// cannot keep a reconstruction off the table: the data file's run lock does.
TEST(ConcurrentScanAndRebuild, RebuildIsRefusedWhileAScanCorrectsHeaders) {
    vektest::scratch_dir d;
    relfix::make_table(d.path(), 200, {2, 5});
    const std::string dat = d.file("SQL00001.DAT");
    {
        relfix::fault_scope none;
        ASSERT_EQ(relfix::call(vekscan_run, {dat, d.file("first.txt"), "0", "0"}), 4);
    }
    vek::page p7 = vektest::read_page(dat, 7);
    vek::bps_header h = p7.header();
    h.filetoken += 1;
    p7.set_header(h);
    vektest::write_page(dat, 7, p7);

    relfix::held_run scan(vekscan_run, {dat, d.file("scan.txt"), "0", "0"}, {{".DAT"}, 1});
    ASSERT_TRUE(scan.wait_held());
    const auto held = vektest::snapshot(d.path());
    auto rebuild = vektest::run(vektest::program("vekrebuild"), {dat, "1", keys, d.file("rebuild.txt"), "0"});
    EXPECT_EQ(rebuild.status, 243);
    EXPECT_EQ(rebuild.err, "vekrebuild: " + dat + " is in use by another run\n");
    auto now = vektest::snapshot(d.path());
    now.erase("rebuild.txt");
    EXPECT_EQ(now, held);  // list, data file and index as they were
    EXPECT_EQ(scan.release(), 2);
}

// The other way round: a scan started while a reconstruction rewrites the
// table ends before it reads a page, and the reconstruction's result is the
// one it gives alone.
TEST(ConcurrentScanAndRebuild, ScanIsRefusedWhileARebuildRewritesPages) {
    vektest::scratch_dir d, ref;
    relfix::make_table(d.path(), 200, {2, 5});
    const std::string dat = d.file("SQL00001.DAT");
    {
        relfix::fault_scope none;
        ASSERT_EQ(relfix::call(vekscan_run, {dat, d.file("first.txt"), "0", "0"}), 4);
    }
    for (const char* f : {"SQL00001.DAT", "SQL00001.INX", "SQL00001.DEP"}) relfix::copy_file(d.file(f), ref.file(f));
    {
        relfix::fault_scope none;
        ASSERT_EQ(relfix::call(vekrebuild_run, {ref.file("SQL00001.DAT"), "1", keys, ref.file("r.txt"), "0"}), 2);
    }

    relfix::held_run rebuild(vekrebuild_run, {dat, "1", keys, d.file("rebuild.txt"), "0"}, {{".DAT"}, 1});
    ASSERT_TRUE(rebuild.wait_held());
    const auto held = vektest::read_bytes(dat);
    auto scan = vektest::run(vektest::program("vekscan"), {dat, d.file("scan.txt"), "0", "4"});
    EXPECT_EQ(scan.status, 243);
    EXPECT_EQ(scan.err, "vekscan: " + dat + " is in use by another run\n");
    EXPECT_EQ(vektest::read_bytes(dat), held);

    EXPECT_EQ(rebuild.release(), 2);
    EXPECT_TRUE(relfix::same_pages(dat, ref.file("SQL00001.DAT")));
}

}  // namespace
