// SPDX-License-Identifier: Apache-2.0
// The page loop end to end: chunks, misplaced pages and lost clusters, the
// single-page option, partial last pages, the damaged-page list across runs,
// report appending, failure paths and the command line.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "scan/scan_test_util.hpp"

using namespace scanfix;

namespace {

const std::string token_msg = "\nBPS Header File Token incorrect";
const std::string pagenum_msg = "\nBPS Header Page Number incorrect";
const std::string lsn_msg = "\nBPS LSN Mismatch";
const std::string os2_msg = "\nAn Unexpected OS2 Error has occurred ";

// 77 differs from 1, the token the tests expect to find again after the correction.
void wrong_token(vek::page& p) { set_u16(p, o_filetoken, 77); }
// The files here have at most 20 pages where this is used, so adding 100 gives a number that
// belongs to no page of the file.
void wrong_number(vek::page& p) { set_u32(p, o_pagenumber, get_u32(p, o_pagenumber) + 100); }
// Byte 4094 lies in the last bytes of the 4096-byte page. Changing it makes the tail disagree with
// the header, which is reported as an LSN mismatch and, unlike a wrong token, puts the page on the
// damaged-page list.
void damaged_tail(vek::page& p) { set_u8(p, 4094, 0xEE); }

using Flow = ScanTest;

TEST_F(Flow, CleanFilesOfEveryChunkShapeLeaveNoTrace) {
    // A chunk holds 15 pages. The sizes give a lone page, a short chunk, exactly one chunk, one
    // page more than a chunk, and two full chunks with a single page left over.
    for (std::uint32_t pages : {1u, 2u, 15u, 16u, 31u}) {
        SCOPED_TRACE(pages);
        clean_file(pages).save(dat);
        const auto before = vektest::read_bytes(dat);
        auto r = scan();
        EXPECT_EQ(r.status, 0);
        EXPECT_FALSE(vektest::exists(rpt));
        EXPECT_FALSE(vektest::exists(dep));
        EXPECT_EQ(vektest::read_bytes(dat), before);
    }
}

TEST_F(Flow, CleanFileLeavesAnExistingReportUntouched) {
    datafile f = clean_file(4);
    // A checksum tail that is right is as good as the log sequence number form.
    set_u16(f[2], 4090, 0xFFFF);
    // The field is cleared before the sum is taken, so that its old contents cannot enter the
    // value. The 0xFFFF set just before marks the tail as a checksum.
    set_u32(f[2], 4092, 0);
    set_u32(f[2], 4092, vek::page_checksum(f[2].bytes));
    f.save(dat);
    vektest::write_text(rpt, "earlier run\n");
    EXPECT_EQ(scan().status, 0);
    EXPECT_EQ(report(), "earlier run\n");
}

TEST_F(Flow, EmptyFileIsNotRead) {
    // A length of zero is a whole number of pages, so it must not be taken for a file that ends
    // inside a page.
    vektest::write_bytes(dat, {});
    EXPECT_EQ(scan().status, 0);
    EXPECT_FALSE(vektest::exists(rpt));
}

TEST_F(Flow, FaultsInEveryChunkAreFoundInPageOrder) {
    datafile f = clean_file(31);
    std::vector<page_report> expected;
    // The edges of the chunks: 0 and 14 are the first and last page of the first chunk, 15 and 29
    // those of the second, and 30 is alone in the third.
    for (std::uint32_t n : {0u, 14u, 15u, 29u, 30u}) {
        wrong_token(f[n]);
        // Added after the damage, because the dump must show the page as it was found and not as
        // corrected.
        expected.push_back({n, f[n], {token_msg}});
    }
    f.save(dat);
    EXPECT_EQ(scan().status, 2);
    EXPECT_SAME_TEXT(report(), expected_report(dat, expected));
    EXPECT_EQ(vektest::read_bytes(dat).size(), 31u * 4096);
    for (std::uint32_t n : {0u, 14u, 15u, 29u, 30u}) EXPECT_EQ(get_u16(page(n), o_filetoken), 1);
}

TEST_F(Flow, DumpLinesMatchTheFixedLayout) {
    datafile f = clean_file(4);
    set_lsn(f[2], vek::lsn_emptied);  // the page now opens with 32 00 C8 0F 00 00 00 00 00 01 00 00 00 00 01 00
    // Stored low byte first, so the dump shows it as E920 at offset 014, the third word of its
    // second line.
    set_u16(f[2], o_filetoken, 0x20E9);
    f.save(dat);
    EXPECT_EQ(scan().status, 2);
    const std::string text = report();
    // The layout is spelled out here as literal text, so the test does not depend on the helper
    // that builds the expected reports elsewhere.
    EXPECT_NE(text.find("\n  000       *3200 C80F 0000 0000 0001 0000 0000 0100*  "
                        "  *2...............* \n  010       *0200 0000 E920 0000 0000 0000 0000 0000*"),
              std::string::npos);
    // The header ends at 032 hex, which leaves two bytes for the line at 030. From there on a
    // second column counts from the start of the data, so 032 is shown with 000 and FF2 with FF2 -
    // 032 = FC0.
    EXPECT_NE(text.find("\n  030       *0000*                                       *..*               \n  032  000  *"),
              std::string::npos);
    // The last data line: seven words, fourteen characters.
    EXPECT_NE(text.find("\n  FF2  FC0  *494A 4B4C 4D4E 4F50 0000 0000 0100*         *IJKLMNOP......*   \n" +
                        token_msg),
              std::string::npos);
}

// --- misplaced pages and lost clusters -------------------------------------

struct misplaced_case {
    const char* name;
    std::vector<std::uint32_t> wrong;  // pages whose number is wrong
    // The request flags for the run. With "0" a wrong page number is held back until the next page
    // has been looked at, and with "4" it is reported at once.
    const char* req;
    std::vector<std::uint32_t> reported;  // pages reported for their number, in order
};

class Misplaced : public ScanTest, public testing::WithParamInterface<misplaced_case> {};

TEST_P(Misplaced, WrongPageNumberIsReportedWhenThePageIsValidated) {
    const auto& c = GetParam();
    datafile f = clean_file(20);
    // Copied before the damage, to be the state that every page must have again after the run.
    const datafile clean = f;
    for (auto n : c.wrong) wrong_number(f[n]);
    f.save(dat);
    EXPECT_EQ(scan(c.req).status, 2);
    std::vector<page_report> expected;
    for (auto n : c.reported) expected.push_back({n, f[n], {pagenum_msg}});
    EXPECT_SAME_TEXT(report(), expected_report(dat, expected));
    // All pages are compared, not only the damaged ones. This shows that each wrong number was put
    // right in its own place, even for page 14, whose successor lies in the next chunk, and that
    // no other page was touched.
    for (std::uint32_t n = 0; n < 20; ++n) EXPECT_EQ(bytes_of(page(n)), bytes_of(clean.pages[n])) << n;
}

// Pages 5 and 7 have a good page between them and stay two single faults. The neighbours 5 and 6
// are reported one by one only because of flag 4; with "0" such a pair stops the scan as a lost
// cluster.
INSTANTIATE_TEST_SUITE_P(Pages, Misplaced,
                         testing::Values(misplaced_case{"mid_chunk", {5}, "0", {5}},
                                         misplaced_case{"first_page", {0}, "0", {0}},
                                         misplaced_case{"across_chunk_boundary", {14}, "0", {14}},
                                         misplaced_case{"first_of_second_chunk", {15}, "0", {15}},
                                         misplaced_case{"last_page_of_file", {19}, "0", {19}},
                                         misplaced_case{"two_apart", {5, 7}, "0", {5, 7}},
                                         misplaced_case{"reported_at_once_no_cluster", {5, 6}, "4", {5, 6}},
                                         misplaced_case{"at_once_across_chunks", {14, 15}, "4", {14, 15}}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(Flow, DeferredPageIsReportedAfterTheNextPagesOwnHeaderFaults) {
    datafile f = clean_file(6);
    wrong_number(f[2]);
    wrong_token(f[3]);
    f.save(dat);
    EXPECT_EQ(scan().status, 2);
    // Page 2 is held back to see whether page 3 is misplaced as well. The token fault of page 3 is
    // found during that look, so its report comes first although its number is higher.
    EXPECT_SAME_TEXT(report(), expected_report(dat, {{3, f[3], {token_msg}}, {2, f[2], {pagenum_msg}}}));
}

TEST_F(Flow, TwoMisplacedPagesInARowAreALostCluster) {
    // The pair 5 and 6 lies inside one chunk. With 14 and 15 the pair straddles the boundary, so
    // the held-back page has to survive the reading of the next chunk.
    for (std::uint32_t first : {5u, 14u}) {
        SCOPED_TRACE(first);
        datafile f = clean_file(20);
        wrong_number(f[first]);
        wrong_number(f[first + 1]);
        wrong_token(f[first + 3]);  // never reached: the scan stops at the cluster
        f.save(dat);
        const auto before = vektest::read_bytes(dat);
        EXPECT_EQ(scan().status, 245);
        // Only the first page of the pair is reported, with the cluster message in place of the
        // wrong-number one. Neither number is corrected, as the comparison of the whole file below
        // shows.
        EXPECT_SAME_TEXT(report(), expected_report(dat, {{first, f[first], {"\nPotential Lost Cluster"}}}));
        EXPECT_EQ(vektest::read_bytes(dat), before);
        // Runs append to the report, so the second round would otherwise find the text of the
        // first in front of its own.
        std::remove(rpt.c_str());
    }
}

// --- the single-page option -------------------------------------------------

TEST_F(Flow, SinglePageValidatesThePageAndTheNext) {
    datafile f = clean_file(10);
    // Pages 2 and 5 enclose the pair 3 and 4 that /P:3 should validate. They keep their wrong
    // token and so show that the run went no further on either side.
    for (std::uint32_t n : {2u, 3u, 4u, 5u, 8u, 9u}) wrong_token(f[n]);
    f.save(dat);
    EXPECT_EQ(scan("0", {"/P:3"}).status, 2);
    EXPECT_SAME_TEXT(report(), expected_report(dat, {{3, f[3], {token_msg}}, {4, f[4], {token_msg}}}));
    EXPECT_EQ(get_u16(page(2), o_filetoken), 77);
    EXPECT_EQ(get_u16(page(5), o_filetoken), 77);

    std::remove(rpt.c_str());
    // Page 9 has no successor in a file of ten pages, and that must not count as a read failure.
    // The extra argument "other" is passed over.
    EXPECT_EQ(scan("0", {"/P=9", "other"}).status, 2);  // the last page alone; any third character
    EXPECT_SAME_TEXT(report(), expected_report(dat, {{9, f[9], {token_msg}}}));
    EXPECT_EQ(get_u16(page(8), o_filetoken), 77);
}

TEST_F(Flow, SinglePageLeavesAMisplacedNextPageUnvalidated) {
    datafile f = clean_file(10);
    // In a full scan this page would be reported and corrected. As the page after the requested
    // one it is left alone, and the run ends as if nothing were wrong.
    wrong_number(f[4]);
    f.save(dat);
    EXPECT_EQ(scan("0", {"/P:7", "/P:3"}).status, 0);  // the last /P counts
    EXPECT_FALSE(vektest::exists(rpt));
}

TEST_F(Flow, SinglePageBeyondTheEndIsAReadFailure) {
    clean_file(3).save(dat);
    EXPECT_EQ(scan("0", {"/P:12"}).status, 243);
    // The report holds just the title and the error line. No page was read, so there is nothing to
    // dump.
    EXPECT_EQ(report(), title(dat) + os2_msg + "1");
}

// --- partial last page ------------------------------------------------------

TEST_F(Flow, PartialLastPageIsReportedAndCutOff) {
    datafile f = clean_file(2);  // two whole pages, as the file holds after the cut
    f.pages.push_back(clean_page(2, 2));
    wrong_token(f[1]);
    auto bytes = std::vector<std::uint8_t>();
    for (int n = 0; n < 3; ++n) bytes.insert(bytes.end(), f[n].bytes.begin(), f[n].bytes.end());
    bytes.resize(10000);  // pages 0 and 1, then 1808 bytes of page 2
    vektest::write_bytes(dat, bytes);

    EXPECT_EQ(scan().status, 2);
    // Zero-filled before the 1808 bytes are copied in, because the report dumps a full page with
    // zeros behind the data that was there.
    vek::page partial{};
    std::copy(bytes.begin() + 8192, bytes.end(), partial.bytes.begin());
    const std::string cut = "\nThe Data File does not end on a page boundary.\n\nThe last page contains 1808 bytes of data.";
    // The partial page 2 comes before page 1, since the end of the file is dealt with before the
    // pages are scanned.
    EXPECT_SAME_TEXT(report(), expected_report(dat, {{2, partial, {cut}}, {1, f[1], {token_msg}}}));
    EXPECT_EQ(vektest::file_size(dat), 8192u);
    EXPECT_EQ(get_u16(page(1), o_filetoken), 1);
}

TEST_F(Flow, FileShorterThanAPageIsCutToNothing) {
    std::vector<std::uint8_t> bytes(100, 0x41);
    vektest::write_bytes(dat, bytes);
    EXPECT_EQ(scan().status, 2);
    vek::page partial{};
    // The whole file is one partial page, so it is reported as page 0 with 100 bytes of data and
    // 3996 zeros.
    std::fill(partial.bytes.begin(), partial.bytes.begin() + 100, 0x41);
    EXPECT_SAME_TEXT(report(),
                     expected_report(dat, {{0, partial,
                                            {"\nThe Data File does not end on a page boundary.\n\nThe last page "
                                             "contains 100 bytes of data."}}}));
    // Nothing is left after the cut, and the run still ends with status 2, as for other corrected
    // faults.
    EXPECT_EQ(vektest::file_size(dat), 0u);
}

// --- the damaged-page list --------------------------------------------------

TEST_F(Flow, DamagedPageListGrowsAcrossRunsWithoutDuplicates) {
    datafile f = clean_file(10);
    damaged_tail(f[7]);
    f.save(dat);
    EXPECT_EQ(scan().status, 4);
    EXPECT_EQ(vektest::read_bytes(dep), dep_image({7}));

    // Page 7 damaged again, page 2 newly damaged.
    vek::page p7 = page(7), p2 = page(2);
    damaged_tail(p7);
    damaged_tail(p2);
    vektest::write_page(dat, 7, p7);
    vektest::write_page(dat, 2, p2);
    EXPECT_EQ(scan().status, 4);
    // The second scan meets page 2 before page 7, yet the list reads 7, 2. A page already listed
    // keeps its place, and a new one goes to the end.
    EXPECT_EQ(vektest::read_bytes(dep), dep_image({7, 2}));
    EXPECT_EQ(bytes_of(page(7)), bytes_of(emptied(p7)));
}

TEST_F(Flow, PageKeptWithItsRecordsReadsAsAChecksumTailLater) {
    datafile f = clean_file(5);
    damaged_tail(f[3]);
    f.save(dat);
    EXPECT_EQ(scan("2").status, 4);
    const vek::page salvaged = page(3);
    // The kept page carries the checksum marker in its tail. The next run therefore judges it by
    // its checksum and reports that, no longer an LSN mismatch.
    EXPECT_EQ(get_u16(salvaged, 4090), 0xFFFF);

    std::remove(rpt.c_str());
    EXPECT_EQ(scan("2").status, 4);  // found in the list again, not added twice
    EXPECT_SAME_TEXT(report(), expected_report(dat, {{3, salvaged, {"\nBPS Tail incorrect Checksum value"}}}));
    EXPECT_EQ(vektest::read_bytes(dep), dep_image({3}));
}

struct dep_case {
    const char* name;
    // Compared again after the run, as a list that cannot be used must keep its exact bytes.
    std::vector<std::uint8_t> list;  // the list file before the run
    std::string message;
    int status;
};

class DepLimits : public ScanTest, public testing::WithParamInterface<dep_case> {};

TEST_P(DepLimits, UnusableOrFullListStopsTheRepair) {
    const auto& c = GetParam();
    datafile f = clean_file(5);
    damaged_tail(f[3]);
    wrong_token(f[4]);  // not reached
    f.save(dat);
    const auto before = vektest::read_bytes(dat);
    vektest::write_bytes(dep, c.list);
    EXPECT_EQ(scan().status, c.status);
    // The list's message follows the mismatch line under the same page dump. Page 4 has a wrong
    // token but does not appear, so the run ended at page 3.
    EXPECT_SAME_TEXT(report(), expected_report(dat, {{3, f[3], {lsn_msg, c.message}}}));
    EXPECT_EQ(vektest::read_bytes(dep), c.list);
    // A page must be on the list before it is changed. If the list cannot take it, the page has to
    // keep its damaged contents.
    EXPECT_EQ(vektest::read_bytes(dat), before);  // the page is not changed
}

// Builds a list with pages 100, 101 and so on, so page 3 is never among them and always needs a
// new entry. The count is the first 32-bit value and is stored explicitly, even for 62 entries.
std::vector<std::uint8_t> list_of(std::uint32_t count) {
    std::vector<std::uint32_t> pages;
    for (std::uint32_t i = 0; i < count; ++i) pages.push_back(100 + i);
    auto img = dep_image(pages);
    vek::store_u32(img.data(), count);
    return img;
}

// The limit is 61 entries. A list of 61 is well formed but has no room and gives 241, while a
// count of 62 cannot be right and gives 247 like a wrong size.
INSTANTIATE_TEST_SUITE_P(
    List, DepLimits,
    testing::Values(dep_case{"empty_file", {}, "\nDEP file architecture does not match up ", 247},
                    dep_case{"wrong_size", std::vector<std::uint8_t>(513, 0), "\nDEP file architecture does not match up ",
                             247},
                    dep_case{"count_above_limit", list_of(62), "\nDEP file architecture does not match up ", 247},
                    dep_case{"full", list_of(61), "\nMax number of error pages reached", 241}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(Flow, ListWithRoomTakesTheLastPage) {
    datafile f = clean_file(5);
    damaged_tail(f[3]);
    f.save(dat);
    // One entry below the limit. Value 0 is the count, which goes from 60 to 61, and the new page
    // lands in value 61, the last one allowed.
    vektest::write_bytes(dep, list_of(60));
    EXPECT_EQ(scan().status, 4);
    auto values = dep_values(dep);
    EXPECT_EQ(values[0], 61u);
    EXPECT_EQ(values[61], 3u);
}

TEST_F(Flow, ListThatCannotBeOpenedIsASystemError) {
    datafile f = clean_file(5);
    damaged_tail(f[3]);
    f.save(dat);
    // A directory under the list's name makes the open fail for any user, which missing file
    // permissions would not do for root.
    ASSERT_EQ(::mkdir(dep.c_str(), 0755), 0);
    EXPECT_EQ(scan().status, 247);
    EXPECT_SAME_TEXT(report(), expected_report(dat, {{3, f[3], {lsn_msg, os2_msg + "b015"}}}));
}

TEST_F(Flow, ListHeldExclusivelyElsewhereIsASystemError) {
    datafile f = clean_file(5);
    damaged_tail(f[3]);
    f.save(dat);
    vektest::write_bytes(dep, dep_image({}));
    // The lock stays with this descriptor until it is closed after the run. vekscan has to give up
    // at once, since waiting for the lock would hang the test.
    const int held = ::open(dep.c_str(), O_RDWR);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    EXPECT_EQ(scan().status, 247);
    ::close(held);
    EXPECT_SAME_TEXT(report(), expected_report(dat, {{3, f[3], {lsn_msg, os2_msg + "b010"}}}));
    EXPECT_EQ(vektest::read_bytes(dep), dep_image({}));
}

// --- report and failures ----------------------------------------------------

TEST_F(Flow, RunsAppendToTheReport) {
    datafile f = clean_file(3);
    wrong_token(f[1]);
    f.save(dat);
    // The text has no newline at its end, so the comparison shows that a run adds its report
    // directly behind it and changes nothing before it.
    vektest::write_text(rpt, "earlier text");
    EXPECT_EQ(scan().status, 2);
    const std::string first = expected_report(dat, {{1, f[1], {token_msg}}});
    EXPECT_SAME_TEXT(report(), "earlier text" + first);

    const std::string other = dir.file("SQL00002.DAT");
    // The second argument is the token. It has to be 2 to agree with SQL00002.DAT, otherwise page
    // 1 would be reported as well.
    datafile g = clean_file(2, 2);
    wrong_token(g[0]);
    g.save(other);
    EXPECT_EQ(vektest::run(vektest::program("vekscan"), {other, rpt, "0", "0"}).status, 2);
    EXPECT_SAME_TEXT(report(), "earlier text" + first + expected_report(other, {{0, g[0], {token_msg}}}));
}

TEST_F(Flow, MissingDataFileIsReportedAsAFailure) {
    // No data file is saved in this test, so the open itself fails.
    EXPECT_EQ(scan().status, 243);
    EXPECT_EQ(report(), title(dat) + os2_msg + "b002");
    // ... and when even that line cannot be written.
    EXPECT_EQ(vektest::run(vektest::program("vekscan"), {dat, "/dev/full", "0", "0"}).status, 249);
}

TEST_F(Flow, ReportOnAFullDevice) {
    datafile f = clean_file(3);
    wrong_token(f[1]);
    f.save(dat);
    const auto before = vektest::read_bytes(dat);
    // Here the report opens and only writing it fails, which has its own status, 253. A report
    // that cannot be opened at all gives 249.
    EXPECT_EQ(vektest::run(vektest::program("vekscan"), {dat, "/dev/full", "0", "0"}).status, 253);
    EXPECT_EQ(vektest::read_bytes(dat), before);  // the page is not written after a failed report
}

TEST_F(Flow, ReportThatCannotBeOpenedStopsBeforeTheCorrection) {
    datafile f = clean_file(3);
    wrong_token(f[1]);
    f.save(dat);
    const auto before = vektest::read_bytes(dat);
    // The directories on this path do not exist, and the run must not create them.
    const std::string report = dir.file("no/such/dir/report");
    auto r = vektest::run(vektest::program("vekscan"), {dat, report, "0", "0"});
    EXPECT_EQ(r.status, 249);
    EXPECT_EQ(r.err, "vekscan: the report " + report + " cannot be opened: No such file or directory\n");
    EXPECT_EQ(vektest::read_bytes(dat), before);  // the page with the corrected token is not written
}

TEST_F(Flow, UnusableCommandLineIsRefused) {
    clean_file(2).save(dat);
    const std::string prog = vektest::program("vekscan");
    // One argument too few, none at all, a name without an extension, and an extension of two
    // characters.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {dat, rpt, "0"}, {}, {dir.file("SQL00001"), rpt, "0", "0"}, {dir.file("SQL00001.DA"), rpt, "0", "0"}}) {
        auto r = vektest::run(prog, args);
        EXPECT_EQ(r.status, 249);
        EXPECT_NE(r.err.find("usage: vekscan"), std::string::npos);
        EXPECT_FALSE(vektest::exists(rpt));
    }
}

TEST_F(Flow, TokenComesFromTheDigitsOfTheName) {
    struct name_case {
        std::string name;
        std::uint16_t token;
    };
    // Digits at the end are not enough: AB00042 gives 0, while Q7 gives 7 and the long name ending
    // in SQL00042 gives 42. A name without digits gives 0.
    for (const auto& c : std::vector<name_case>{{"SQL00123.DAT", 123}, {"Q7.DAT", 7}, {"9.DAT", 9}, {"X.DAT", 0},
                                                {"AB00042.DAT", 0}, {"a-long-table-name-SQL00042.DAT", 42}}) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        // The pages carry the expected token. If vekscan derived another one from the name, it
        // would report every page and end with status 2.
        clean_file(2, c.token).save(path);
        auto r = vektest::run(vektest::program("vekscan"), {path, rpt, "0", "0"});
        EXPECT_EQ(r.status, 0);
        EXPECT_FALSE(vektest::exists(rpt));
    }
}

TEST_F(Flow, SignatureIsCheckedAgainstTheCommandLine) {
    datafile f = clean_file(3);
    for (auto& p : f.pages) {
        set_u8(p, o_flag, 0x02);
        // The value is above 2147483647, so it is lost if the signature is read as a signed 32-bit
        // number anywhere on the way.
        set_u32(p, o_signature, 4000000000u);
    }
    f.save(dat);
    EXPECT_EQ(scan("0", {}, "4000000000").status, 0);
    EXPECT_EQ(scan("0", {}, "4000000001").status, 2);
    // The command line wins over the file: a signature that differs by one is reported and then
    // overwritten in the page with the given value.
    EXPECT_EQ(get_u32(page(2), o_signature), 4000000001u);
}

}  // namespace
