// SPDX-License-Identifier: Apache-2.0
// Failures of the file services, injected one at a time into in-process runs
// of the programs: each case shows the exit status, the last line of the
// report, and that every page of the data file is whole, old or new.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fault_seam.hpp"
#include "relfiles.hpp"
#include "vekidxverify.hpp"
#include "vekrebuild.hpp"
#include "vekscan.hpp"
#include "vektblverify.hpp"

namespace {

using relfix::fault;
using relfix::op;

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

const std::string os2 = "\nAn Unexpected OS2 Error has occurred ";

// --- vekscan ----------------------------------------------------------------

struct scan_case {
    const char* name;
    fault f;
    int status;
    std::string last;                 // the report's end ("" : no report at all)
    std::vector<std::uint32_t> dep;   // what the damaged-page list names (none: no list)
    bool list_exists = true;          // the list file was created (maybe incomplete)
};
void PrintTo(const scan_case& c, std::ostream* os) { *os << c.name; }

// Pages 2 and 5 of the table are damaged: each is listed, then rebuilt. The
// first write to the list is page 2's, the first page write is page 2's.
const scan_case scan_cases[] = {
    {"open data file", {op::open, ".DAT", 1, EACCES}, 243, os2 + "b00d", {}, false},
    {"size of data file", {op::size, ".DAT", 1, EIO}, 243, os2 + "b005", {}, false},
    {"position in data file", {op::seek, ".DAT", 1, EIO}, 243, os2 + "b005", {}, false},
    {"read of a chunk", {op::read, ".DAT", 1, EIO}, 243, os2 + "b005", {}, false},
    {"short read of a chunk", {op::read, ".DAT", 1, 0}, 243, os2 + "1", {}, false},
    {"buffer allocation", {op::alloc, "", 2, ENOMEM}, 243, os2 + "b00c", {}, false},
    {"page write fails", {op::write, ".DAT", 1, EIO}, 243, os2 + "b005", {2}},
    {"page write on a full disk", {op::write, ".DAT", 1, ENOSPC}, 253, "\nDisk Full condition has been met", {2}},
    {"second page write on a full disk", {op::write, ".DAT", 2, ENOSPC}, 253, "\nDisk Full condition has been met",
     {2, 5}},
    {"flush of a page write", {op::flush, ".DAT", 1, EIO}, 243, os2 + "b005", {2}},
    {"create and open of the list", {op::open, ".DEP", 0, EACCES}, 247, os2 + "b00d", {}, false},
    {"naming the new list", {op::link, ".DEP", 1, EACCES}, 247, os2 + "b00d", {}, false},
    {"list write fails", {op::write, ".DEP", 1, EIO}, 247, os2 + "b005", {}},
    {"list write on a full disk", {op::write, ".DEP", 1, ENOSPC}, 253, "\nBPS LSN Mismatch", {}},
    {"second list write on a full disk", {op::write, ".DEP", 2, ENOSPC}, 253, "\nBPS LSN Mismatch", {2}},
    // The first list is created whole or not at all: a failed flush leaves none.
    {"flush of the list", {op::flush, ".DEP", 1, EIO}, 247, os2 + "b005", {}, false},
    {"flush of the grown list", {op::flush, ".DEP", 2, EIO}, 247, os2 + "b005", {2, 5}},
    {"close of the data file", {op::close, ".DAT", 1, EIO}, 4, "\nBPS LSN Mismatch", {2, 5}},
    {"report on a full disk", {op::fopen, "report.txt", 1, 0}, 253, "", {}, false},
    {"report write fails", {op::fopen, "report.txt", 1, EBADF}, 249, "", {}, false},
    // Nothing could be reported, so nothing is changed.
    {"report cannot be opened", {op::fopen, "report.txt", 0, EACCES}, 249, "", {}, false},
};

class ScanFaults : public testing::TestWithParam<scan_case> {
protected:
    vektest::scratch_dir dir;
    std::string dat = dir.file("SQL00001.DAT");
    std::string dep = dir.file("SQL00001.DEP");
    std::string rpt = dir.file("report.txt");

    int scan() {
        return relfix::call(vekscan_run, {dat, rpt, "0", "0"});
    }
};

TEST_P(ScanFaults, EndsWithItsStatusAndLineAndLeavesWholePages) {
    const scan_case& c = GetParam();
    relfix::make_table(dir.path(), 200, {2, 5});
    const auto before = relfix::pages_of(dat);

    // The uninterrupted run gives the new content of every page.
    vektest::scratch_dir ref;
    relfix::copy_file(dat, ref.file("SQL00001.DAT"));
    {
        relfix::fault_scope none;
        ASSERT_EQ(relfix::call(vekscan_run, {ref.file("SQL00001.DAT"), ref.file("r.txt"), "0", "0"}), 4);
    }
    const auto after = relfix::pages_of(ref.file("SQL00001.DAT"));
    ASSERT_NE(before[2].bytes, after[2].bytes);

    int status;
    {
        relfix::fault_scope scope({c.f});
        status = scan();
        EXPECT_GE(scope.fired(), 1) << "the planned failure never happened";
    }
    EXPECT_EQ(status, c.status);
    if (c.last.empty()) {
        EXPECT_FALSE(vektest::exists(rpt) && vektest::file_size(rpt) > 0) << vektest::read_text(rpt);
    } else {
        const std::string report = vektest::read_text(rpt);
        EXPECT_TRUE(report.starts_with(relfix::scan_title(dat))) << report.substr(0, 200);
        EXPECT_TRUE(ends_with(report, c.last)) << "report ends: ..."
                                                << report.substr(report.size() > 120 ? report.size() - 120 : 0);
    }
    EXPECT_TRUE(relfix::pages_whole(dat, before, after));
    // A page that changed was listed first.
    std::vector<std::uint32_t> listed;
    if (c.list_exists && !c.dep.empty()) {
        ASSERT_TRUE(relfix::read_dep(dep, listed));
        EXPECT_EQ(listed, c.dep);
    } else if (!c.list_exists) {
        EXPECT_FALSE(vektest::exists(dep));
    }
    const auto now = relfix::pages_of(dat);
    for (std::uint32_t p : {2u, 5u}) {
        if (now[p].bytes != before[p].bytes) {
            EXPECT_NE(std::find(listed.begin(), listed.end(), p), listed.end()) << "page " << p << " not listed";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EachFailure, ScanFaults, testing::ValuesIn(scan_cases),
                         [](const testing::TestParamInfo<scan_case>& i) {
                             std::string n = i.param.name;
                             for (char& ch : n) if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// A file that ends inside a page: cutting it off and flushing the cut.
TEST(ScanFaultsPartialPage, FailedCutLeavesTheFileAsItWas) {
    vektest::scratch_dir dir;
    const std::string dat = dir.file("SQL00001.DAT"), rpt = dir.file("report.txt");
    relfix::make_table(dir.path(), 60, {});
    auto bytes = vektest::read_bytes(dat);
    bytes.resize(bytes.size() + 100, 0x41);
    vektest::write_bytes(dat, bytes);
    const std::string partial = "\nThe Data File does not end on a page boundary.\n\nThe last page contains 100 bytes "
                                "of data.";
    {
        relfix::fault_scope scope({{op::truncate, ".DAT", 1, EIO}});
        EXPECT_EQ(relfix::call(vekscan_run, {dat, rpt, "0", "0"}), 243);
    }
    EXPECT_TRUE(ends_with(vektest::read_text(rpt), partial + os2 + "b005"));
    EXPECT_EQ(vektest::read_bytes(dat), bytes);

    std::remove(rpt.c_str());
    {
        relfix::fault_scope scope({{op::flush, ".DAT", 1, EIO}});
        EXPECT_EQ(relfix::call(vekscan_run, {dat, rpt, "0", "0"}), 243);
    }
    EXPECT_TRUE(ends_with(vektest::read_text(rpt), partial + os2 + "b005"));
    // The cut itself was made: only whole pages are left.
    EXPECT_EQ(vektest::file_size(dat), bytes.size() - 100);
}

// --- vekrebuild ---------------------------------------------------------------

std::string line_of(const char* text) { return std::string("\n") + text + "\n"; }
const char* const dep_io = "ReConstruct Failure - DEP I/O error                  ";
const char* const table_io = "ReConstruct Failure - Table I/O Error                ";
const char* const index_io = "ReConstruct Failure - Index I/O Error                ";
const char* const lost_rows = "ReConstruct Successful - UnRecovered Records Exist   ";
const char* const table_lost = "ReConstruct Successful - Entire Table Lost           ";

struct rebuild_case {
    const char* name;
    fault f;
    int status;
    std::string last;   // the report's end; "" : no status line at the end
    bool renamed;       // the index file went to its EIX name
};
void PrintTo(const rebuild_case& c, std::ostream* os) { *os << c.name; }

const rebuild_case rebuild_cases[] = {
    {"open of the list", {op::open, ".DEP", 1, ENOENT}, 247, line_of(dep_io), false},
    {"short read of the list", {op::read, ".DEP", 1, 0}, 247, line_of(dep_io), false},
    {"read of the list", {op::read, ".DEP", 1, EIO}, 247, line_of(dep_io), false},
    {"open of the data file", {op::open, ".DAT", 1, EACCES}, 243, line_of(table_io), false},
    {"size of the data file", {op::size, ".DAT", 1, EIO}, 243, line_of(table_io), false},
    // Pages are read by their position: the data file is positioned only
    // for a page write, whose failure ends the rebuild as a failed write does.
    {"position in the data file", {op::seek, ".DAT", 1, EIO}, 243, "", false},
    // A read of several pages that fails is followed by a read of each page
    // alone: a page fails the run when every read of it fails.
    {"read of a page", {op::read, ".DAT", 0, EIO}, 243, line_of(table_io), false},
    {"short read of a page", {op::read, ".DAT", 0, 0}, 243, line_of(table_io), false},
    // An index that was never opened is not renamed: there may be nothing to rename.
    {"open of the index file", {op::open, ".INX", 1, ENOENT}, 2, line_of(index_io) + line_of(lost_rows), false},
    {"page write fails", {op::write, ".DAT", 1, EIO}, 243, "", false},
    {"page write on a full disk", {op::write, ".DAT", 2, ENOSPC}, 253, "", false},
    {"close of the list", {op::close, ".DEP", 1, EIO}, 247, line_of(lost_rows) + line_of(dep_io), false},
    // The index is renamed before the data file and the report are closed.
    {"close of the data file", {op::close, ".DAT", 1, EIO}, 243, line_of(lost_rows) + line_of(table_io), true},
    {"rename of the index", {op::rename, ".INX", 1, EACCES}, 2, line_of(lost_rows), false},
    {"report on a full disk", {op::fopen, "report.txt", 1, 0}, 253, "", false},
    {"report write fails", {op::fopen, "report.txt", 1, EBADF}, 249, "", false},
    {"report cannot be opened", {op::fopen, "report.txt", 1, EACCES}, 249, "", false},
    {"report close fails", {op::fopen, "report.txt", 1, EPIPE}, 249, line_of(lost_rows), true},
};

class RebuildFaults : public testing::TestWithParam<rebuild_case> {
protected:
    vektest::scratch_dir dir;
    std::string dat = dir.file("SQL00001.DAT");
    std::string inx = dir.file("SQL00001.INX");
    std::string eix = dir.file("SQL00001.EIX");
    std::string rpt = dir.file("report.txt");

    static int rebuild(const std::string& d) {
        return relfix::call(vekrebuild_run, {d + "/SQL00001.DAT", "1", "+ORDER_ID+PART_CODE-ORDER_DATE+QTY",
                                             d + "/report.txt", "0"});
    }
};

TEST_P(RebuildFaults, EndsWithItsStatusAndLineAndLeavesWholePages) {
    const rebuild_case& c = GetParam();
    // vekscan lists and empties pages 2 and 5; the rebuild frees their slots.
    relfix::make_table(dir.path(), 200, {2, 5});
    {
        relfix::fault_scope none;
        ASSERT_EQ(relfix::call(vekscan_run, {dat, dir.file("scan.txt"), "0", "0"}), 4);
    }
    const auto before = relfix::pages_of(dat);
    vektest::scratch_dir ref;
    for (const char* f : {"SQL00001.DAT", "SQL00001.DEP", "SQL00001.INX"}) relfix::copy_file(dir.file(f), ref.file(f));
    {
        relfix::fault_scope none;
        ASSERT_EQ(rebuild(ref.path()), 2);
    }
    const auto after = relfix::pages_of(ref.file("SQL00001.DAT"));
    ASSERT_NE(before[2].bytes, after[2].bytes);

    int status;
    {
        relfix::fault_scope scope({c.f});
        status = rebuild(dir.path());
        EXPECT_GE(scope.fired(), 1) << "the planned failure never happened";
    }
    EXPECT_EQ(status, c.status);
    const std::string report = vektest::read_text(rpt);
    if (!c.last.empty()) {
        EXPECT_TRUE(ends_with(report, c.last)) << "report ends: ..."
                                                << report.substr(report.size() > 160 ? report.size() - 160 : 0);
    } else {
        EXPECT_EQ(report.find("ReConstruct"), std::string::npos) << report;
    }
    EXPECT_TRUE(relfix::pages_whole(dat, before, after));
    EXPECT_EQ(vektest::exists(eix), c.renamed);
    EXPECT_NE(vektest::exists(inx), c.renamed);
}

INSTANTIATE_TEST_SUITE_P(EachFailure, RebuildFaults, testing::ValuesIn(rebuild_cases),
                         [](const testing::TestParamInfo<rebuild_case>& i) {
                             std::string n = i.param.name;
                             for (char& ch : n) if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// A whole table lost: the cut to page 0 (set size, then close) fails after
// the lost table line was written and the index renamed.
class RebuildFaultsTableLost : public testing::TestWithParam<fault> {};

TEST_P(RebuildFaultsTableLost, FailedCutGivesTableIoAfterTheLostTableLine) {
    vektest::scratch_dir dir;
    const std::string dat = dir.file("SQL00001.DAT");
    relfix::make_table(dir.path(), 200, {});
    std::vector<std::uint8_t> dep(512, 0);
    dep[0] = 61;
    for (int i = 1; i <= 61; ++i) dep[std::size_t(4 * i)] = std::uint8_t(i);
    vektest::write_bytes(dir.file("SQL00001.DEP"), dep);
    const auto bytes = vektest::read_bytes(dat);
    int status;
    {
        relfix::fault_scope scope({GetParam()});
        status = relfix::call(vekrebuild_run, {dat, "1", "+ORDER_ID+PART_CODE-ORDER_DATE+QTY",
                                               dir.file("report.txt"), "0"});
        EXPECT_EQ(scope.fired(), 1);
    }
    EXPECT_EQ(status, 243);
    EXPECT_TRUE(vektest::exists(dir.file("SQL00001.EIX")));
    // The close that fails comes after the cut, and says so as any failed
    // close of the data file does; a failed cut leaves the file whole.
    const std::string report = vektest::read_text(dir.file("report.txt"));
    if (GetParam().what == op::close) {
        EXPECT_TRUE(ends_with(report, line_of(table_lost) + line_of(table_io))) << report;
        EXPECT_EQ(vektest::file_size(dat), vek::page_size);
    } else {
        EXPECT_TRUE(ends_with(report, line_of(table_lost))) << report;
        EXPECT_EQ(vektest::read_bytes(dat), bytes);
    }
}

// The data file is opened once and cut through the run's own handle, which
// keeps its lock until it is closed after the cut.
INSTANTIATE_TEST_SUITE_P(EachFailure, RebuildFaultsTableLost,
                         testing::Values(fault{op::truncate, ".DAT", 1, EIO}, fault{op::close, ".DAT", 1, EIO}),
                         [](const testing::TestParamInfo<fault>& i) {
                             return std::string(i.param.what == op::truncate ? "set_size" : "close");
                         });

// --- the verifiers ------------------------------------------------------------

struct verify_case {
    const char* name;
    bool index;   // vekidxverify (else vektblverify)
    fault f;
    int status;
    std::string last;  // "" : no report
};
void PrintTo(const verify_case& c, std::ostream* os) { *os << c.name; }

const verify_case verify_cases[] = {
    {"table file cannot be opened", false, {op::fopen, ".DAT", 1, EACCES}, 244,
     "\n  Table Inspection: Error Opening Table File\n\n\n"},
    {"table report cannot be opened", false, {op::fopen, "report.txt", 1, EACCES}, 250, ""},
    {"table report on a full disk", false, {op::fopen, "report.txt", 1, 0}, 254, ""},
    {"table report write fails", false, {op::fopen, "report.txt", 1, EBADF}, 250, ""},
    {"table read fails", false, {op::fopen, ".DAT", 1, EISDIR}, 244, "Table File Read I/O Error"},
    {"index file cannot be opened", true, {op::fopen, ".INX", 1, EACCES}, 4,
     "\n  Index Inspection: Error Opening Index File\n\n\n"},
    {"index report cannot be opened", true, {op::fopen, "report.txt", 1, EACCES}, 250, ""},
    {"index report on a full disk", true, {op::fopen, "report.txt", 1, 0}, 254, ""},
    {"index read fails", true, {op::fopen, ".INX", 1, EISDIR}, 4,
     "\n\n  Index Inspection: Index File Successfully Renamed\n\n\n"},
    {"table file close fails", false, {op::fopen, ".DAT", 1, EPIPE}, 244,
     "\n  Table Inspection: Error Closing Table File\n\n\n"},
    {"table report close fails", false, {op::fopen, "report.txt", 1, EPIPE}, 250, "Page 3:"},
    {"index file close fails", true, {op::fopen, ".INX", 1, EPIPE}, 4,
     "\n\n  Index Inspection: Error Closing Index File\n\n\n"},
    {"index report close fails", true, {op::fopen, "report.txt", 1, EPIPE}, 250, "Page 3:"},
    {"index rename fails", true, {op::rename, ".INX", 1, EACCES}, 4,
     "\n\n  Index Inspection: Error Renaming Index File\n\n\n"},
};

class VerifierFaults : public testing::TestWithParam<verify_case> {};

TEST_P(VerifierFaults, EndWithTheirStatusAndLine) {
    const verify_case& c = GetParam();
    vektest::scratch_dir dir;
    const std::string dat = dir.file("SQL00001.DAT"), inx = dir.file("SQL00001.INX"), rpt = dir.file("report.txt");
    relfix::make_table(dir.path(), 200, {});
    // A fault on page 3 of each file, so that the report has something to say
    // and the index verifier renames its file.
    relfix::break_tail(dat, 3);
    vektest::patch(inx, 3 * vek::page_size + 16, {0x77, 0x77, 0x77, 0x00});
    const auto dat_bytes = vektest::read_bytes(dat);
    const auto inx_bytes = vektest::read_bytes(inx);
    int status;
    {
        relfix::fault_scope scope({c.f});
        status = c.index ? relfix::call(vekidxverify_run, {inx, rpt})
                         : relfix::call(vektblverify_run, {"ORDERS", dat, rpt, "0"});
        EXPECT_GE(scope.fired(), 1) << "the planned failure never happened";
    }
    EXPECT_EQ(status, c.status);
    const std::string report = vektest::read_text(rpt);
    if (c.last.empty()) {
        EXPECT_EQ(report.substr(0, 300), "");
    } else {
        EXPECT_NE(report.find(c.last), std::string::npos) << report.substr(0, 400);
    }
    // The verifiers change nothing.
    EXPECT_EQ(vektest::read_bytes(dat), dat_bytes);
    const std::string eix = dir.file("SQL00001.EIX");
    EXPECT_EQ(vektest::read_bytes(vektest::exists(inx) ? inx : eix), inx_bytes);
}

INSTANTIATE_TEST_SUITE_P(EachFailure, VerifierFaults, testing::ValuesIn(verify_cases),
                         [](const testing::TestParamInfo<verify_case>& i) {
                             std::string n = i.param.name;
                             for (char& ch : n) if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

}  // namespace
