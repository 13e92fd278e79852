// SPDX-License-Identifier: Apache-2.0
// Dumps of files written by the sample generator, checked against its
// manifest of every row written.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fixture.hpp"
#include "support/manifest.hpp"

namespace {

// The search goes on one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The text of one slot of one page of a dump.
std::string slot_text(const std::string& dump, long page, long slot) {
    // The line break after the number keeps page 1 from matching the title of page 10. The colon
    // in the slot key below does the same for slots.
    const std::string title = "\n    Data File Page " + std::to_string(page) + "\n";
    std::size_t p = dump.find(title);
    if (p == std::string::npos) return "";
    // On the last page this is npos, the largest size_t, so the comparison and the minimum below
    // need no special case for it.
    const std::size_t page_end = dump.find("\n    Data File Page ", p + 1);
    const std::string key = "\n\n\t\tSlot " + std::to_string(slot) + ":";
    std::size_t s = dump.find(key, p);
    // A slot missing from this page may be found on a later one, and that hit must not be taken
    // for it.
    if (s == std::string::npos || s > page_end) return "";
    std::size_t e = std::min(dump.find("\n\n\t\tSlot ", s + 1), page_end);
    return dump.substr(s, e == std::string::npos ? std::string::npos : e - s);
}

bool have_vekgen() { return vektest::exists(vektest::program("vekgen")); }

}  // namespace

TEST(DumpGenerated, EveryRowWrittenIsDumpedWhereItLies) {
    if (!have_vekgen()) GTEST_SKIP() << "vekgen is not built";
    vektest::scratch_dir dir;
    auto g = vektest::run(vektest::program("vekgen"),
                          {"-n", "400", "-m", "15", "-d", "10", "-P", "-M", dir.file("rows.txt"), dir.path()});
    ASSERT_EQ(g.status, 0) << g.err;
    const std::string dat = dir.file("SQL00001.DAT");
    const auto rows = vektest::read_manifest(dir.file("rows.txt")).rows;
    ASSERT_EQ(rows.size(), 400u);

    auto r = dumptest::dump(dir, dat, {"-a"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::uint64_t pages = vektest::file_size(dat) / vek::page_size;
    // A count of exactly one catches a page printed twice as well as one left out.
    for (std::uint64_t n = 0; n < pages; ++n)
        EXPECT_EQ(count(r.text, "\n    Data File Page " + std::to_string(n) + "\n"), 1u) << n;

    std::size_t moved = 0, deleted = 0;
    for (const auto& row : rows) {
        // A deleted row has no live record to look up, so it only goes into the totals below.
        if (row.deleted) {
            ++deleted;
            continue;
        }
        moved += row.moved;
        // For a moved row the manifest gives the place of the overflow record, not the slot at
        // home that holds the pointer.
        const std::string s = slot_text(r.text, row.rec_page, row.rec_slot);
        EXPECT_NE(s.find("Record Type = Table Data Record"), std::string::npos) << row.texts.at(0);
        // The type in front and the line break behind make the match exact: a value of 12 is not
        // found in 123.
        EXPECT_NE(s.find("Long Integer\n\t\t\t\tValue = " + row.texts.at(0) + "\n"), std::string::npos) << s;
        // This checks both directions: a moved row must carry the overflow mark and a row that
        // stayed at home must not.
        EXPECT_EQ(s.find("OverFlow Record") != std::string::npos, row.moved) << s;
    }
    EXPECT_GT(moved, 0u);
    EXPECT_GT(deleted, 0u);
    // A moved row counts once here, since its pointer at home is printed as another record type.
    EXPECT_EQ(count(r.text, "Record Type = Table Data Record"), rows.size() - deleted);
    EXPECT_EQ(count(r.text, "OverFlow Record"), moved);
    // Every moved row leaves a pointer at home; slot 3 of page 0 points at the description.
    EXPECT_EQ(count(r.text, "Pointer Record (Tombstone)"), moved + 1);
    EXPECT_GE(count(r.text, "Deleted Record"), deleted);
    // The checks by row look only at slots the manifest names. This search of the whole text also
    // covers the control records and the pointers.
    for (const char* fault : {"***", "Invalid", "Damaged Record", "Unknown", "Unsupported", "Exceeds"})
        EXPECT_EQ(r.text.find(fault), std::string::npos) << fault;
}

TEST(DumpGenerated, PageRangeOfAGeneratedFile) {
    if (!have_vekgen()) GTEST_SKIP() << "vekgen is not built";
    vektest::scratch_dir dir;
    ASSERT_EQ(vektest::run(vektest::program("vekgen"), {"-n", "300", "-T", "checksum", dir.path()}).status, 0);
    const std::string dat = dir.file("SQL00001.DAT");
    auto r = dumptest::dump(dir, dat, {"-p", "3", "5"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.text.substr(0, dumptest::banner(dat, 3, 5).size()), dumptest::banner(dat, 3, 5));
    // Both ends of the range are included, so 3 to 5 gives three pages. Together with the loop
    // below this leaves no room for a page outside the range.
    EXPECT_EQ(count(r.text, "\n    Data File Page "), 3u);
    for (int n = 3; n <= 5; ++n)
        EXPECT_NE(r.text.find("\n    Data File Page " + std::to_string(n) + "\n"), std::string::npos);
    EXPECT_EQ(r.text.find("Damaged Record"), std::string::npos);
}
