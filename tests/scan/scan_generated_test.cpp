// SPDX-License-Identifier: Apache-2.0
// vekscan on files written by the sample generator: clean tables of every
// shape scan clean, and each damage the generator makes is reported with
// the expected message and corrected or repaired on disk.
#include <cstdlib>

#include "scan/scan_test_util.hpp"

using namespace scanfix;

namespace {

// Writes DIR/SQL00001.DAT with the generator; false when it failed.
bool generate(const std::string& dir, const std::vector<std::string>& opts) {
    // The options go first and the target directory last, so {"-n", "3000"} runs the generator as
    // -n 3000 -f DIR.
    std::vector<std::string> args = opts;
    args.push_back("-f");
    args.push_back(dir);
    auto r = vektest::run(vektest::program("vekgen"), args);
    // A gtest ASSERT macro needs a function returning void, so a failure is only recorded here,
    // with the generator's error text. The caller stops the test by wrapping the call in
    // ASSERT_TRUE.
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0;
}

// Adds a second scratch directory to the one ScanTest scans in. The undamaged twin of a table can
// then be generated under the same file name without overwriting the file just scanned.
class Generated : public ScanTest {
protected:
    vektest::scratch_dir clean_dir;
    // Members are initialised in the order they are declared, so this one has to stay below
    // clean_dir, which its initialiser uses.
    std::string clean_dat = clean_dir.file("SQL00001.DAT");
};

// One table shape. The signature is passed to the scan separately from the generator options, so a
// row that sets -S must repeat the same number in sig. The row with 3000000000 lies above
// 2147483647, so it also covers a value that does not fit a signed 32-bit integer.
struct clean_case {
    const char* name;
    std::vector<std::string> opts;
    const char* sig;
};

class GeneratedClean : public Generated, public testing::WithParamInterface<clean_case> {};

// A clean scan has to be silent as well as successful: status 0, no report file, not even an empty
// one, no damaged-page list, and a data file that keeps its bytes.
TEST_P(GeneratedClean, ScansWithoutAFault) {
    const auto& c = GetParam();
    ASSERT_TRUE(generate(dir.path(), c.opts));
    // Taken before the scan runs, since the comparison at the end is what shows that the scan
    // changed nothing on disk.
    const auto before = vektest::read_bytes(dat);
    EXPECT_EQ(scan("0", {}, c.sig).status, 0);
    EXPECT_FALSE(vektest::exists(rpt));
    EXPECT_FALSE(vektest::exists(dep));
    EXPECT_EQ(vektest::read_bytes(dat), before);
}

// The last argument turns each row's name into the test's name. gtest accepts only letters, digits
// and underscores there and needs the names to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(
    Tables, GeneratedClean,
    testing::Values(clean_case{"default", {}, "0"}, clean_case{"checksum_tails", {"-T", "checksum"}, "0"},
                    clean_case{"mixed_tails_moved_deleted", {"-T", "mixed", "-m", "30", "-d", "10"}, "0"},
                    clean_case{"description_elsewhere", {"-P"}, "0"},
                    clean_case{"signature", {"-S", "3000000000"}, "3000000000"},
                    clean_case{"no_index", {"-k", "none"}, "0"},
                    // Over 500 pages: a free space control record on page 500.
                    clean_case{"large", {"-n", "20000", "-T", "mixed", "-m", "10"}, "0"}),
    [](const auto& i) { return std::string(i.param.name); });

// One damage and its whole expected effect. The messages are joined in order behind the page's
// heading and dump, and the complete report must equal that text. A message listed twice must
// therefore appear exactly twice, and a fault on another page fails the case.
struct damage_case {
    const char* name;
    std::vector<std::string> opts;  // generator options, the damage included
    std::uint32_t page;             // the page reported
    std::vector<std::string> messages;
    int status;
    // False only means that the page is not compared with the undamaged one. It does not claim
    // that the page stays damaged.
    bool restored = false;  // the page on disk ends as the undamaged one
    // The request flags handed to the scan. With "2" the repaired page is expected to carry a
    // different stamp, and its slots are not checked for being discarded.
    const char* req = "0";
};

// gtest finds this by argument-dependent lookup and uses it when it prints the parameter. Without
// it a failing case would show the raw bytes of the struct.
void PrintTo(const damage_case& c, std::ostream* os) { *os << c.name; }

class GeneratedDamage : public Generated, public testing::WithParamInterface<damage_case> {};

// The steps depend on their order: generate, keep the damaged page, scan, then look at the disk.
// What is checked on disk follows from the status: 4 requires a list and a stamped page, while the
// other statuses require that no list exists.
TEST_P(GeneratedDamage, IsReportedAndMended) {
    const auto& c = GetParam();
    ASSERT_TRUE(generate(dir.path(), c.opts));
    // Must be read before the scan, because the report dumps the page as it was found and the scan
    // may rewrite it on disk.
    const vek::page damaged = page(c.page);
    EXPECT_EQ(scan(c.req).status, c.status);
    EXPECT_SAME_TEXT(report(), expected_report(dat, {{c.page, damaged, c.messages}}));

    if (c.restored) {
        // The same table without the damage.
        std::vector<std::string> undamaged;
        // Copies the options without each -D and the value after it. The inner increment steps
        // over the value and the loop's own increment moves on, so {"-n", "3000", "-D",
        // "pagenum:14"} becomes {"-n", "3000"}. The table's size and layout options have to stay,
        // or the two pages would not be comparable.
        for (std::size_t i = 0; i < c.opts.size(); ++i) {
            if (c.opts[i] == "-D") {
                ++i;
                continue;
            }
            undamaged.push_back(c.opts[i]);
        }
        ASSERT_TRUE(generate(clean_dir.path(), undamaged));
        // Only the reported page is compared, byte for byte. This relies on the generator writing
        // the same page whenever it gets the same options.
        EXPECT_EQ(bytes_of(page(c.page)), bytes_of(vektest::read_page(clean_dat, c.page)));
    }
    if (c.status == 4) {
        // The list must hold exactly the one damaged page, so a repair that also listed a
        // neighbour would fail here.
        EXPECT_EQ(vektest::read_bytes(dep), dep_image({c.page}));
        const vek::page after = page(c.page);
        const bool kept = std::string(c.req) == "2";
        // The stamp tells the two repairs apart: one value when the records were kept, another
        // when the page was emptied.
        const vek::lsn_id stamp = kept ? vek::lsn_salvaged : vek::lsn_emptied;
        // The stamp is six bytes long and is expected twice, here at bytes 10 to 15 and below at
        // the end of the page, 4096 - 6 = 4090 to 4095. Both copies must agree, or the repaired
        // page would itself have mismatched ends.
        EXPECT_EQ(std::vector<std::uint8_t>(after.bytes.begin() + 10, after.bytes.begin() + 16),
                  std::vector<std::uint8_t>(stamp.lsn, stamp.lsn + 6));
        EXPECT_EQ(std::vector<std::uint8_t>(after.bytes.begin() + 4090, after.bytes.end()),
                  std::vector<std::uint8_t>(stamp.lsn, stamp.lsn + 6));
        if (!kept) {
            // Slots 0 to 3 of page 0 are left out of the check. With a slot count of 10 the loop
            // covers slots 4 to 9 on page 0 and 0 to 9 on another page. A count no greater than
            // the first slot checks nothing.
            const std::uint32_t first = c.page == 0 ? 4 : 0;
            for (std::uint32_t s = first; s < get_u16(after, o_slot_count); ++s)
                EXPECT_EQ(slot(after, s), vek::slot_discarded) << "slot " << s;
        }
    } else {
        // Corrections in place (status 2) and a lost cluster (status 245) must not create a list.
        EXPECT_FALSE(vektest::exists(dep));
    }
}

using V = std::vector<std::string>;

// Some damages appear on page 3 and again on page 14. One read takes 15 pages, 0 to 14, so page 3
// has its neighbours in the same chunk while page 15, which follows page 14, comes with the next
// read. Those rows ask for a larger table so that a second chunk exists.
INSTANTIATE_TEST_SUITE_P(
    Kinds, GeneratedDamage,
    testing::Values(
        damage_case{"lsn", {"-D", "lsn:3"}, 3, {"\nBPS LSN Mismatch"}, 4},
        damage_case{"lsn_keep_records", {"-D", "lsn:3"}, 3, {"\nBPS LSN Mismatch"}, 4, false, "2"},
        damage_case{"checksum", {"-T", "checksum", "-D", "checksum:2"}, 2, {"\nBPS Tail incorrect Checksum value"}, 4},
        damage_case{"zero",
                    {"-D", "zero:3"},
                    3,
                    {"\nBPS Header Page Number incorrect", "\nBPS Header BEGOFF incorrect",
                     "\nBPS Header PAGELEN incorrect", "\nBPS Header Revision Number incorrect",
                     "\nBPS Header File Token incorrect"},
                    4},
        damage_case{"uninit", {"-D", "uninit:3"}, 3, {"\nPotential Uninitialized Page"}, 4},
        damage_case{"begoff", {"-D", "begoff:3"}, 3, {"\nBPS Header BEGOFF incorrect"}, 2, true},
        damage_case{"datlen", {"-D", "datlen:3"}, 3, {"\nBPS Header PAGELEN incorrect"}, 2, true},
        damage_case{"revnum", {"-D", "revnum:3"}, 3, {"\nBPS Header Revision Number incorrect"}, 2, true},
        damage_case{"token", {"-D", "token:3"}, 3, {"\nBPS Header File Token incorrect"}, 2, true},
        damage_case{"filetype", {"-D", "filetype:3"}, 3, {"\nBPS Header File Type incorrect"}, 2, true},
        // Page 0 marked as an index page: the file is a data file by its structure.
        damage_case{"filetype_page0", {"-D", "filetype:0"}, 0, {"\nBPS Header File Type incorrect"}, 2, true},
        damage_case{"signature",
                    {"-D", "signature:3"},
                    3,
                    {"\nBPS Header File Database Signature incorrect"},
                    2,
                    false},
        damage_case{"misplaced_mid_chunk", {"-D", "pagenum:3"}, 3, {"\nBPS Header Page Number incorrect"}, 2, true},
        damage_case{"misplaced_across_chunks",
                    {"-n", "3000", "-D", "pagenum:14"},
                    14,
                    {"\nBPS Header Page Number incorrect"},
                    2,
                    true},
        damage_case{"cluster", {"-D", "cluster:3"}, 3, {"\nPotential Lost Cluster"}, 245},
        damage_case{"cluster_across_chunks", {"-n", "3000", "-D", "cluster:14"}, 14, {"\nPotential Lost Cluster"}, 245},
        damage_case{"slotcount", {"-D", "slotcount:3"}, 3, {"\nDMS Header slot count too high "}, 4},
        damage_case{"freesp", {"-D", "freesp:3"}, 3, {"\nDMS Header free space too high "}, 4},
        damage_case{"freeptr", {"-D", "freeptr:3"}, 3, {"\nDMS Header free space offset too high "}, 4},
        damage_case{"maxrec", {"-D", "maxrec:3"}, 3, {"\nDMS Header max record size too high"}, 2},
        damage_case{"slotoff", {"-D", "slotoff:3,1"}, 3, {"\nRecord Offset out of Range"}, 4},
        damage_case{"overlap", {"-D", "overlap:3,0"}, 3, {"\nRecords are overlapping one another "}, 4},
        damage_case{"overlap_keep_records",
                    {"-D", "overlap:3,0"},
                    3,
                    {"\nRecords are overlapping one another ", "\nRecords are overlapping one another "},
                    4,
                    false,
                    "2"},
        damage_case{"reclen", {"-D", "reclen:3,1"}, 3, {"\nRecord Length is invalid"}, 4},
        damage_case{"ctlrec", {"-D", "ctlrec:3"}, 3, {"\nRecord Type is invalid -- (a)"}, 4},
        damage_case{"ptrpage", {"-m", "30", "-D", "ptrpage:1"}, 1, {"\nRecord Type is invalid -- (b)"}, 4},
        damage_case{"dfh_slot", {"-D", "dfh-slot"}, 0, {"\nDMS Data File Header Control Record incorrect -- (a)"}, 2,
                    true},
        damage_case{"dfh_type", {"-D", "dfh-type"}, 0, {"\nDMS Data File Header Control Record incorrect -- (b)"}, 2,
                    true},
        damage_case{"dfh_len", {"-D", "dfh-len"}, 0, {"\nDMS Data File Header Control Record incorrect -- (c)"}, 2,
                    true},
        damage_case{"dfh_count", {"-D", "dfh-count"}, 0, {"\nDMS Data File Header Control Record incorrect -- (d)"},
                    2, true},
        damage_case{"fscr_slot", {"-D", "fscr-slot"}, 0, {"\nDMS Free Space Control Record incorrect -- (a)"}, 2, true},
        damage_case{"fscr_type", {"-D", "fscr-type"}, 0, {"\nDMS Free Space Control Record incorrect -- (c)"}, 2, true},
        damage_case{"fscr_len", {"-D", "fscr-len"}, 0, {"\nDMS Free Space Control Record incorrect -- (d)"}, 2, true},
        damage_case{"fscr_high", {"-D", "fscr-high"}, 0, {"\nDMS Free Space Control Record incorrect -- (e)"}, 2},
        damage_case{"fscr_on_page_500",
                    {"-n", "20000", "-D", "fscr-type:500"},
                    500,
                    {"\nDMS Free Space Control Record incorrect -- (c)"},
                    2,
                    true},
        damage_case{"tdir_slot",
                    {"-D", "tdir-slot"},
                    0,
                    {"\nDMS Table Directory Record incorrect -- (a) ", "\nDMS Table Directory Record incorrect -- (a) "},
                    4},
        damage_case{"tdir_type", {"-D", "tdir-type"}, 0, {"\nDMS Table Directory Record incorrect -- (b) "}, 2, true},
        damage_case{"tdir_len", {"-D", "tdir-len"}, 0, {"\nDMS Table Directory Record incorrect -- (c) "}, 2, true},
        damage_case{"tdir_body", {"-D", "tdir-body"}, 0, {"\nDMS Table Directory Record incorrect -- (d) "}, 2, true},
        damage_case{"tdir_count", {"-D", "tdir-count"}, 0, {"\nDMS Table Directory Record incorrect -- (e) "}, 2, true},
        damage_case{"tdir_metaflg", {"-D", "tdir-metaflg"}, 0, {"\nDMS Table Directory Record incorrect -- (g) "}, 2},
        damage_case{"tdir_meta_required",
                    {"-D", "tdir-nometa"},
                    0,
                    {"\nDMS Table Directory Record incorrect -- (f) "},
                    2,
                    true,
                    "1"},
        damage_case{"tdir_recid0", {"-D", "tdir-recid0"}, 0, {"\nDMS Table Directory Record incorrect -- (h) "}, 2,
                    true},
        damage_case{"tdir_recid", {"-D", "tdir-recid"}, 0, {"\nDMS Table Directory Record incorrect -- (i) "}, 2,
                    true},
        damage_case{"tdesc_slot",
                    {"-D", "tdesc-slot"},
                    0,
                    {"\nDMS Table Description Record incorrect -- (a)", "\nDMS Table Description Record incorrect -- (a)"},
                    4},
        damage_case{"tdesc_ctl",
                    {"-D", "tdesc-ctl"},
                    0,
                    {"\nDMS Table Description Record incorrect -- (f)", "\nDMS Table Description Record incorrect -- (f)"},
                    4},
        damage_case{"tdesc_ptrlen",
                    {"-P", "-D", "tdesc-ptrlen"},
                    0,
                    {"\nDMS Table Description Record incorrect -- (d)", "\nDMS Table Description Record incorrect -- (d)"},
                    4},
        damage_case{"tdesc_ptrpage",
                    {"-P", "-D", "tdesc-ptrpage"},
                    0,
                    {"\nDMS Table Description Record incorrect -- (e)", "\nDMS Table Description Record incorrect -- (e)"},
                    4}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(Generated, CutFileLosesItsPartialPage) {
    ASSERT_TRUE(generate(dir.path(), {"-D", "cut:1000"}));
    // Read before the scan, which shortens the file. The expected size and the byte count in the
    // message both come from this value.
    const std::uint64_t size = vektest::file_size(dat);
    // If the cut happened to end on a page boundary there would be no partial page, and the checks
    // below would test nothing.
    ASSERT_NE(size % 4096, 0u);
    EXPECT_EQ(scan().status, 2);
    // Integer division drops the remainder, so a file of 10000 bytes would be expected to end at 2
    // * 4096 = 8192.
    EXPECT_EQ(vektest::file_size(dat), size / 4096 * 4096);
    const std::string text = report();
    const std::string cut = "\nThe Data File does not end on a page boundary.\n\nThe last page contains " +
                            std::to_string(size % 4096) + " bytes of data.";
    // Searching for the cut message joined to the next heading proves that nothing is reported
    // between them: the partial page is dealt with first and page 0 follows. Only fragments of the
    // report are compared here, so the dumps are not checked.
    EXPECT_NE(text.find(cut + "\n\n\nError in page 0: "), std::string::npos);  // then page 0's page count
    EXPECT_NE(text.find("\nDMS Data File Header Control Record incorrect -- (d)"), std::string::npos);
    EXPECT_EQ(scan().status, 0);  // mended: a second run finds nothing
}

}  // namespace
