// Two inspections of one data file at once: the first run is held while it
// holds the damaged-page list; the second cannot take the list, ends with the
// list's status, and once the first run goes on the file is repaired exactly
// as by one run alone.
#include <gtest/gtest.h>

#include <string>

#include "child_run.hpp"
#include "fault_seam.hpp"
#include "relfiles.hpp"
#include "vekscan.hpp"

namespace {

TEST(ConcurrentScans, SecondRunCannotTakeTheListAndNothingIsCorrupted) {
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
    EXPECT_EQ(second.status, 247);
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

}  // namespace
