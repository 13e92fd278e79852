// SPDX-License-Identifier: Apache-2.0
// The verifier on files written by the sample generator: generated files are
// clean, and damage patched into them is reported in its layout.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/e2e.hpp"
#include "vekchdx.hpp"
#include "vekrros2.hpp"

namespace {

using namespace vek;
using vektest::scratch_dir;

// Runs vekgen as a separate program to write a table into a scratch directory, then runs
// vektblverify on the data file and compares exit status and report text. The fixture holds the
// two paths and the steps generate, then optional damage, then verify; a test that loops generates
// anew for every case, so damage from one case never reaches the next. The expected report is
// rebuilt from pieces: a message line, the dump of the page as it stands on disk, and the closing
// summary. The exit codes expected are 0 for clean files and notices, 4 for faults, 244 for a cut
// file and 254 for a failed report.
std::string page_dump(const page& pg) {
    std::string out;
    for (int b = 0; b < 50; b += 16) vekchdx_putpage(pg.data(), b, -1, out);
    for (int d = 0; 50 + d < 4096; d += 16) vekchdx_putpage(pg.data(), 50 + d, d, out);
    return out;
}

// The summary closes a report, so the tests match it with ends_with: the three newlines at its end
// are part of the comparison, and any text after it fails the test.
std::string summary(std::uint64_t inspected, std::uint64_t errors) {
    return "\n\n  === USABLE DATABASE TABLE INSPECTION SUMMARY:  ===\n  Pages inspected:  " +
           std::to_string(inspected) + "\n  Pages found with errors:  " + std::to_string(errors) + "\n\n\n";
}

class GeneratedFile : public ::testing::Test {
protected:
    scratch_dir dir;
    std::string dat = dir.file("SQL00001.DAT");
    std::string rpt = dir.file("report.txt");

    void SetUp() override {
        // A skip inside SetUp keeps the test body from running, so generate is not called without
        // the program.
        if (!vektest::exists(vektest::program("vekgen"))) GTEST_SKIP() << "vekgen is not built";
    }

    // ASSERT_EQ leaves the function by a plain return, which is why this helper has to be void and
    // hands its result over through the files on disk.
    void generate(const std::vector<std::string>& opts) {
        std::vector<std::string> args = opts;
        args.push_back("-f");
        args.push_back(dir.path());
        const auto r = vektest::run(vektest::program("vekgen"), args);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // The division drops a partial last page, so a test that cuts the file must take the count
    // before cutting it.
    std::uint64_t pages() const { return vektest::file_size(dat) / page_size; }

    // An empty report argument stands for the report file of the fixture. The data file is read
    // before and after the run, so every call also proves that the verifier left it unchanged.
    vektest::run_result verify(const std::string& sig = "0", const std::string& report = "") {
        const auto before = vektest::read_bytes(dat);
        auto r = vektest::run(vektest::program("vektblverify"), {"ORDERS", dat, report.empty() ? rpt : report, sig});
        EXPECT_EQ(vektest::read_bytes(dat), before) << "the data file was changed";
        return r;
    }
};

TEST_F(GeneratedFile, CleanFilesOfEveryColumnTypeGiveNoReport) {
    const std::vector<std::vector<std::string>> option_sets = {
        {},
        {"-T", "checksum"},
        {"-T", "mixed", "-S", "4000000000"},
        {"-m", "30", "-d", "20", "-s", "7"},
        {"-P", "-k", "vertical"},
        {"-k", "none", "-n", "1"},
        {"-n", "16000", "-m", "10", "-d", "5", "-T", "mixed"},  // past page 500 and its free space record
    };
    for (const auto& opts : option_sets) {
        generate(opts);
        // The size test comes first because the shorter sets have no third element to look at.
        // Only the set with -S in third place is signed, and its signature 4000000000 lies above
        // the signed 32-bit maximum of 2147483647, so it must pass through as an unsigned value.
        const bool signed_file = opts.size() > 3 && opts[2] == "-S";
        // The report is emptied before the run so that the comparison below sees this run's text
        // alone; a clean file must add nothing to it, not even a summary.
        vektest::write_text(rpt, "");
        const auto r = verify(signed_file ? "4000000000" : "0");
        std::string joined;
        for (const auto& o : opts) joined += o + " ";
        EXPECT_EQ(r.status, 0) << joined;
        EXPECT_EQ(vektest::read_text(rpt), "") << joined;
    }
}

TEST_F(GeneratedFile, PatchedFaultsAreReportedWithTheirPageDump) {
    struct patch_case {
        std::uint32_t page;
        std::size_t offset;  // in the page
        std::vector<std::uint8_t> bytes;
        std::string line;
    };
    // Offsets count from the start of the page, low byte first. Byte 4091 is the second of the six
    // tail bytes at 4090. At 50 the bytes 00 01 make a slot count of 256. Slot entries take two
    // bytes each from 70 on, so 70 is slot 0 and 74 (70 + 2 * 2) is slot 2, which on page 0 leads
    // to the table directory.
    const patch_case cases[] = {
        {2, 4091, {0xEE}, "\n  Page 2:  LSN Mismatch"},
        {3, 16, {0x07}, "\n  Page 3:  Incorrect Page Number in BPS Header"},
        {1, 20, {0x02}, "\n  Page 1:  Incorrect File Token in BPS Header"},
        {4, 50, {0x00, 0x01}, "\n  Page 4:  Slot Count Exceeds Maximum Limit"},
        {2, 70, {0x00, 0x00}, "\n  Page 2:  Record 0 Overlaps with Free Block"},
        {0, 74, {0xFF, 0xFF}, "\n  Page 0:  Table Directory Record is Missing"},
    };
    for (const auto& c : cases) {
        // A fresh file per case keeps the error count at 1, which the summary below relies on.
        generate({"-n", "150"});
        vektest::patch(dat, page_offset(c.page) + c.offset, c.bytes);
        vektest::write_text(rpt, "");
        const auto r = verify();
        EXPECT_EQ(r.status, 4) << c.line;
        const std::string report = vektest::read_text(rpt);
        // The page is read back after the patch, so the expected dump shows the damaged bytes.
        // Message and dump are searched as one string, which proves that they stand next to each
        // other.
        const std::string fault = c.line + "\n" + page_dump(vektest::read_page(dat, c.page)) + "\n";
        EXPECT_NE(report.find(fault), std::string::npos) << c.line << "\n" << report.substr(0, 2000);
        // Before the walk, one page counts as inspected.
        EXPECT_TRUE(report.ends_with(summary(c.page == 0 ? 1 : pages(), 1))) << c.line;
    }
}

// Damage written by the generator itself: each kind gives its message,
// followed by the page dump (a notice and a read failure have none).
TEST_F(GeneratedFile, GeneratorDamageKindsGiveTheirMessages) {
    // The status defaults to 4, so only the kinds that are no error name another one.
    struct damage_case {
        const char* kind;
        const char* text;  // nullptr: the damage is outside what the verifier checks
        int status = 4;
    };
    const damage_case cases[] = {
        {"lsn", "LSN Mismatch"},
        {"checksum", "Incorrect Checksum Value in BPS Tail"},
        {"ckflag", "Checksum Marked as Invalid in BPS Header"},
        {"zero", "Incorrect Page Begin Offset in BPS Header"},
        {"datlen", "Incorrect Page Length in BPS Header"},
        {"revnum", nullptr, 0},
        {"pagenum", "Incorrect Page Number in BPS Header"},
        {"token", "Incorrect File Token in BPS Header"},
        {"filetype", "Incorrect File Type in BPS Header"},
        {"signature", "Incorrect Database Signature in BPS Header"},
        {"uninit", "Potential Uninitialized Page", 0},
        {"slotcount", "Slot Count Exceeds Maximum Limit"},
        {"freesp", "Total Free Space Exceeds User Data Area Boundary"},
        {"freecount", "Incorrect Total Free Space"},
        {"freeptr", "Free Space Offset Exceeds User Data Area Boundary"},
        {"maxrec", "Maximum Record Size Exceeds User Data Area Boundary"},
        {"slotoff", "Exceeds Page Boundary"},
        {"overlap", "Overlaps with Other Records"},
        {"reclen", "Length Is Invalid"},
        {"rectype", "Bad Data Type"},
        {"ctlrec", "Incorrect Data File Control Record"},
        {"tdir-count", "Table Directory Record, Bad Table Count (2)"},
        {"tdir-metaflg", "Incorrect Metaflag or Metatok in Table Directory Record"},
        {"tdir-nometa", "Incorrect Metaflag or Metatok in Table Directory Record"},
        {"tdir-len", "Invalid Table Directory Record Length"},
        {"tdesc-missing", "Table Descriptor Record is Missing"},
        {"desc-null", "Column 1, Bad Null Indicator (a) (0)"},
        {"row-token:5", "Bad table token (1)"},
        {"row-fxlen:5", "Bad Fixed Area Length"},
        {"row-missing:5", "Missing, Not Nullable"},
        {"row-decimal:5", "Bad Decimal Data"},
        {"row-sign:5", "Bad Decimal Data"},
        {"row-date:5", "Bad Date Data"},
        {"row-time:5", "Bad Time Data"},
        {"row-stamp:5", "Bad Timestamp Data"},
        {"row-varoff:5", "Bad offset to Variable Area"},
        {"row-varend:5", "Variable Area Exceeds Record Boundary"},
        {"row-longlen:5", "Bad Long Descriptor Length (19)"},
    };
    for (const auto& c : cases) {
        generate({"-n", "150", "-D", c.kind});
        vektest::write_text(rpt, "");
        const auto r = verify();
        EXPECT_EQ(r.status, c.status) << c.kind;
        const std::string report = vektest::read_text(rpt);
        // This test must come first: building a std::string from a null pointer is undefined, and
        // both branches below do so with text.
        if (!c.text) {
            EXPECT_EQ(report, "") << c.kind;
        } else if (c.status == 0) {
            // A notice is the last line of the report, with neither dump nor summary behind it.
            EXPECT_TRUE(report.ends_with(std::string(":  ") + c.text + "\n")) << c.kind << report;
        } else {
            // The text is the end of the message, without the page or record named before it; the
            // newlines and the first dump label behind it pin down where the message stops.
            EXPECT_NE(report.find(std::string(c.text) + "\n\n  000       *"), std::string::npos)
                << c.kind << "\n" << report.substr(0, 1500);
            EXPECT_NE(report.find("Pages found with errors:  1\n"), std::string::npos) << c.kind;
        }
    }
}

TEST_F(GeneratedFile, WrongSignatureIsReportedOnEveryPage) {
    generate({"-S", "12345", "-n", "100"});
    // The signature given differs from the stored 12345 by one, so no page can match and the
    // summary must count as many errors as pages.
    const auto r = verify("12346");
    EXPECT_EQ(r.status, 4);
    const std::string report = vektest::read_text(rpt);
    for (std::uint64_t p = 0; p < pages(); ++p)
        EXPECT_NE(report.find("\n  Page " + std::to_string(p) + ":  Incorrect Database Signature in BPS Header\n"),
                  std::string::npos);
    EXPECT_TRUE(report.ends_with(summary(pages(), pages())));
}

TEST_F(GeneratedFile, ZeroLsnPageIsOnlyANotice) {
    generate({"-n", "150"});
    const std::vector<std::uint8_t> zero(6, 0);
    // Both copies are cleared: six bytes at 10 in the header and six at 4090, up to the page end
    // at 4096. Clearing one alone would leave them different, which is the LSN mismatch case.
    vektest::patch(dat, page_offset(3) + 10, zero);
    vektest::patch(dat, page_offset(3) + 4090, zero);
    const auto r = verify();
    EXPECT_EQ(r.status, 0);
    const std::string report = vektest::read_text(rpt);
    EXPECT_TRUE(report.ends_with("\n  Page 3:  Potential Uninitialized Page\n"));
    EXPECT_NE(report.find("\n  Table Description:\n    Number of Columns:  14\n"), std::string::npos);
}

TEST_F(GeneratedFile, FileEndingInsideAPage) {
    generate({"-n", "150"});
    const std::uint64_t whole = pages();
    // With 10 pages the file shrinks from 40960 to 40860 bytes: page 9 is named as cut, 9 pages
    // count as inspected, and there is 1 error.
    ASSERT_EQ(::truncate(dat.c_str(), off_t(page_offset(whole) - 100)), 0);
    const auto r = verify();
    EXPECT_EQ(r.status, 244);
    const std::string report = vektest::read_text(rpt);
    EXPECT_TRUE(report.ends_with("\n  Page " + std::to_string(whole - 1) +
                                 ":  Table File Prematurely Terminated Mid-page" + summary(whole - 1, 1)))
        << report;
}

TEST_F(GeneratedFile, ReportOnAFullDevice) {
    generate({"-n", "150"});
    // A clean file gives no report text, so a fault is needed to make the verifier write. On Linux
    // /dev/full can be opened, but writing to it fails for want of space.
    vektest::patch(dat, page_offset(2) + 22, {0x01});
    EXPECT_EQ(verify("0", "/dev/full").status, 254);
}

}  // namespace
