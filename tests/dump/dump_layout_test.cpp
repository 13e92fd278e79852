// SPDX-License-Identifier: Apache-2.0
// The dump of page 0: control records, the table directory and table
// descriptions, and how a bad directory or description shows in the dump.
#include <gtest/gtest.h>

#include "fixture.hpp"

using namespace dumptest;
using namespace vek;

namespace {

const std::string sep = "\n" + std::string(80, '-') + "\n";

std::string slot_title(unsigned s) { return "\n\n\t\tSlot " + std::to_string(s) + ":"; }

}  // namespace

TEST(DumpPageZero, ControlRecordsDirectoryAndDescriptionByteForByte) {
    vektest::scratch_dir dir;
    const std::string dat = dir.file("sql00001.dat");
    // The file has two pages, but without options only page 0 is dumped, as the banner's range of
    // 0 to 0 shows.
    write_file(dat, {page0(2, two_ints()), page_builder(1)});

    auto r = dump(dir, dat);
    ASSERT_EQ(r.status, 0) << r.err;
    // The description is 24 bytes long: 8 for each of its two columns and 8 more. The page count
    // of 2 and the four slots in the page title come from how page0 builds the page.
    const std::string expected =
        banner(dat, 0, 0) + page_title(0, 4) +
        slot_title(0) + "\n\t\t\tRecord Length = 32\n\n\t\t\tRecord Type = Data File Header Control Record\n"
        "\n\t\t\t    Page Count = 2" +
        slot_title(1) + "\n\t\t\tRecord Length = 1004\n\n\t\t\tRecord Type = Free Space Control Record\n" +
        slot_title(2) + "\n\t\t\tRecord Length = 76\n\n\t\t\tRecord Type = Table Directory Record\n"
        "\n\t\t\t    # of Tables = 1\n\t\t\t    MetaIndex Does Not Exist"
        "\n\t\t\t    Table Descriptor Pointers:\n\t\t\t\tTable Token 0 Descriptor  --  Page 0  Slot 3" +
        slot_title(3) + "\n\t\t\tRecord Length = 24\n\n\t\t\tRecord Type = Table Description Record\n"
        "\n\t\t\t    Table Token = 0\n\n\t\t\t    Number of Columns = 2\n"
        "\n\t\t\t    Column 1:\n\t\t\t\tSmall Integer\n\t\t\t\tLength = 2\n\t\t\t\tProhibits Nulls"
        "\n\t\t\t    Column 2:\n\t\t\t\tLong Integer\n\t\t\t\tLength = 4\n\t\t\t\tAllows Nulls"
        "\n\n\n\n";
    EXPECT_EQ(r.text, expected);
}

TEST(DumpPageZero, DirectoryWithMetaIndexPrintsEveryPointerUnderItsOwnTitle) {
    vektest::scratch_dir dir;
    const std::string dat = dir.file("d.dat");
    page_builder p(0);
    p.add(0, dfh_record(1));
    p.add(1, fscr_record());
    // The third pointer has a page number above 16 bits, 0x12345 = 74565, to show that the page is
    // printed whole.
    bytes_t tdir = tdir_record(3, 1, 7, {tdesc_rid0, make_rid(4, 2), make_rid(0x12345, 7)});
    p.add(2, tdir);
    write_file(dat, {p});

    auto r = dump(dir, dat);
    ASSERT_EQ(r.status, 0);
    // The title line comes again before each pointer, not once for the list, and the token is the
    // pointer's place in the directory, counted from 0.
    EXPECT_NE(r.text.find("\n\t\t\t    # of Tables = 3\n\t\t\t    MetaIndex Token = 7"
                          "\n\t\t\t    Table Descriptor Pointers:\n\t\t\t\tTable Token 0 Descriptor  --  Page 0  Slot 3"
                          "\n\t\t\t    Table Descriptor Pointers:\n\t\t\t\tTable Token 1 Descriptor  --  Page 4  Slot 2"
                          "\n\t\t\t    Table Descriptor Pointers:\n\t\t\t\tTable Token 2 Descriptor  --  Page 74565  Slot 7"
                          "\n\n"),
              std::string::npos)
        << r.text;
}

TEST(DumpPageZero, TableCountAboveSixteenPrintsOnlyTheSixteenPointersHeld) {
    vektest::scratch_dir dir;
    const std::string dat = dir.file("d.dat");
    page_builder p(0);
    p.add(0, dfh_record(1));
    p.add(1, fscr_record());
    // The directory claims 200 tables but has room for only 16 pointers, and just the first is
    // given here. A loop that trusted the count would read beyond the record.
    p.add(2, tdir_record(200, 0, 0xFF, {tdesc_rid0}));
    write_file(dat, {p});

    auto r = dump(dir, dat);
    ASSERT_EQ(r.status, 0);
    std::size_t n = 0;
    // Stepping one past each hit keeps the search from finding the same title for ever.
    for (std::size_t at = 0; (at = r.text.find("Table Descriptor Pointers:", at)) != std::string::npos; ++at) ++n;
    EXPECT_EQ(n, 16u);
    // Tokens count from 0, so 15 is the last of the sixteen. Its Page 255 Slot 0 is what
    // tdir_record leaves in an entry that was not given.
    EXPECT_NE(r.text.find("Table Token 15 Descriptor  --  Page 255  Slot 0"), std::string::npos);
    EXPECT_EQ(r.text.find("Table Token 16"), std::string::npos);
}

TEST(DumpPageZero, DescriptionOfEveryColumnType) {
    vektest::scratch_dir dir;
    const std::string dat = dir.file("d.dat");
    // A decimal keeps its precision in the low byte of the length and its scale in the high byte:
    // 5 | 2 << 8 is 0x0205. The length of -1 must print as unsigned, 65535, and the unknown type
    // 0x0777 as decimal 1911. The time column has flags of 0, which prints as Prohibits Nulls just
    // like col_not_nullable.
    const std::vector<col> cols = {
        {ct_decimal, 5 | 2 << 8, col_nullable}, {ct_varchar, 4000, col_not_nullable},
        {ct_float, 8, col_nullable},            {ct_char, -1, col_nullable},
        {ct_longvarchar, 32700, col_nullable},  {ct_graphic, 10, col_nullable},
        {ct_vargraphic, 20, col_nullable},      {ct_longvargraphic, 32700, col_nullable},
        {ct_date, 4, col_not_nullable},         {ct_time, 3, 0},
        {ct_timestamp, 10, col_nullable},       {0x0777, 9, col_nullable},
    };
    write_file(dat, {page0(1, cols)});

    auto r = dump(dir, dat);
    ASSERT_EQ(r.status, 0);
    // The record length is 8 x 12 + 8 = 104. The three graphic types print only their name,
    // without the length and null lines that the other types have.
    const std::string expected =
        slot_title(3) + "\n\t\t\tRecord Length = 104\n\n\t\t\tRecord Type = Table Description Record\n"
        "\n\t\t\t    Table Token = 0\n\n\t\t\t    Number of Columns = 12\n"
        "\n\t\t\t    Column 1:\n\t\t\t\tDecimal\n\t\t\t\tPrecision = 5\n\t\t\t\tScale = 2\n\t\t\t\tAllows Nulls"
        "\n\t\t\t    Column 2:\n\t\t\t\tVariable Length Character String\n\t\t\t\tMaximum Length = 4000"
        "\n\t\t\t\tProhibits Nulls"
        "\n\t\t\t    Column 3:\n\t\t\t\tFloating Point\n\t\t\t\tLength = 8\n\t\t\t\tAllows Nulls"
        "\n\t\t\t    Column 4:\n\t\t\t\tFixed Length Character String\n\t\t\t\tLength = 65535\n\t\t\t\tAllows Nulls"
        "\n\t\t\t    Column 5:\n\t\t\t\tLong Variable Length Character String\n\t\t\t\tLength = 32700"
        "\n\t\t\t\tAllows Nulls"
        "\n\t\t\t    Column 6:\n\t\t\t\tFixed Length Graphic String"
        "\n\t\t\t    Column 7:\n\t\t\t\tVariable Length Graphic String"
        "\n\t\t\t    Column 8:\n\t\t\t\tLong Variable Length Graphic String"
        "\n\t\t\t    Column 9:\n\t\t\t\tGregorian Date\n\t\t\t\tLength = 4\n\t\t\t\tProhibits Nulls"
        "\n\t\t\t    Column 10:\n\t\t\t\tTime (24-Hour Clock)\n\t\t\t\tLength = 3\n\t\t\t\tProhibits Nulls"
        "\n\t\t\t    Column 11:\n\t\t\t\tTimestamp\n\t\t\t\tLength = 10\n\t\t\t\tAllows Nulls"
        "\n\t\t\t    Column 12:\n\t\t\t\tUnsupported Data Type (1911)\n\t\t\t\tLength = 9\n\t\t\t\tAllows Nulls"
        "\n\n\n\n";
    // The subtraction below would wrap if the dump were shorter than the expected text, and substr
    // would then throw.
    ASSERT_GE(r.text.size(), expected.size());
    // Only the end of the dump is compared, as the description in slot 3 is the last thing on the
    // page.
    EXPECT_EQ(r.text.substr(r.text.size() - expected.size()), expected);
}

// A page 1 row of the two-integer table, dumped under each kind of damage to
// the directory or description on page 0.
TEST(DumpPageZero, BadDirectoryOrDescriptionMarksEveryRow) {
    // A row needs the directory to find its table's description and the description to split its
    // columns. The dump names the first of the two that failed, so damage to the directory gives
    // this text even though the description is intact.
    const std::string row_bad_dir = "\n\t\t\t    Damaged Record due to Bad Table Directory";
    const std::string row_bad_desc = "\n\t\t\t    Damaged Record due to Bad Table Description";
    // Shown where the stored length is not the one the record must have. A directory has to be
    // exactly 76 bytes, so 75 and 77 both fail; a description of two columns has to be 8 x 2 + 8 =
    // 24, and the case below stores 32.
    const std::string invalid = "\n\t\t\tInvalid Record Length";
    struct Case {
        const char* name;
        // Changes a finished, valid page 0 in place, so each case differs from a good file in one
        // respect only. The lambdas below capture nothing, which lets them convert to this plain
        // function pointer.
        void (*damage)(page_builder&);
        std::string page0_text;  // what page 0's slot 2 or 3 shows
        std::string row_text;
    } cases[] = {
        {"directory slot empty", [](page_builder& p) { p.set_slot(2, slot_free); },
         slot_title(2) + "\n\t\t\tDeleted Record\n", row_bad_dir},
        {"directory length 75",
         [](page_builder& p) { store_u16(p.bytes, record_offset(slot_entry(p.bytes, 2)) + 2, 75); },
         slot_title(2) + invalid + slot_title(3), row_bad_dir},
        {"directory length 77",
         [](page_builder& p) { store_u16(p.bytes, record_offset(slot_entry(p.bytes, 2)) + 2, 77); },
         slot_title(2) + invalid + slot_title(3), row_bad_dir},
        {"directory offset past the usable area", [](page_builder& p) { p.set_slot(2, 4029); },
         slot_title(2) + "\n\t\t\tInvalid Slot Entry", row_bad_dir},
        {"directory record ending past the page", [](page_builder& p) {
             // Inside the 4028 bytes the lookup allows, but past the page.
             p.set_slot(2, 4096 - 70 - 74);
             // The slot entry is 4096 - 70 - 74 = 3952, and the record it points to starts 70
             // bytes further on, at 4022. Its length field lies 2 bytes into the record, so the 76
             // goes to 4024. Measured from the entry the record ends at 3952 + 76 = 4028, just
             // within the lookup's limit, but on the page it ends at 4022 + 76 = 4098, two bytes
             // past the end.
             store_u16(p.bytes, 4096 - 74 + 2, 76);
         },
         slot_title(2) + "\n\t\t\tRecord Exceeds Page Boundary", row_bad_dir},
        {"description length not 8 x columns + 8",
         [](page_builder& p) { store_u16(p.bytes, record_offset(slot_entry(p.bytes, 3)) + 2, 32); },
         slot_title(3) + invalid + "\n\n", row_bad_desc},
        {"description slot deleted", [](page_builder& p) { p.set_slot(3, slot_free); },
         slot_title(3) + "\n\t\t\tDeleted Record\n", row_bad_desc},
        {"description pointer to itself", [](page_builder& p) {
             const std::uint16_t off = slot_entry(p.bytes, 3);
             const auto rec = pointer_record(0, 3);
             // The pointer record overwrites the start of the description, while the slot entry
             // stays as it was, so slot 3 of page 0 now points to slot 3 of page 0. A lookup that
             // kept following pointers would never end; the row has to be marked instead.
             std::copy(rec.begin(), rec.end(), p.bytes.begin() + record_offset(off));
         },
         slot_title(3) + "\n\t\t\tRecord Length = 8\n\n\t\t\tRecord Type = Pointer Record (Tombstone)\n"
             "\n\t\t\t    Overflow Record Location:  Page 0  Slot 3\n",
         row_bad_desc},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vektest::scratch_dir dir;
        const std::string dat = dir.file("d.dat");
        // Page 0 is built anew for each case, so that damage from one does not carry over to the
        // next.
        page_builder p0 = page0(2, two_ints());
        c.damage(p0);
        page_builder p1(1);
        // The seven bytes are the small integer 1, the long integer 2 and one more byte for the
        // column that allows nulls. With 8 bytes in front of them the record is 15 long, the
        // length expected below.
        p1.add(0, data_record(0, {1, 0, 2, 0, 0, 0, 0}));
        write_file(dat, {p0, p1});

        // Both pages are dumped, since each case checks how the damage shows on page 0 itself and
        // what it does to the row on page 1.
        auto r = dump(dir, dat, {"-p", "0", "1"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.text.find(c.page0_text), std::string::npos) << r.text;
        // The damage text is followed directly by the blank line that ends the slot, so this also
        // checks that no column values are printed for the row.
        const std::string row = slot_title(0) +
                                "\n\t\t\tRecord Length = 15\n\n\t\t\tRecord Type = Table Data Record\n"
                                "\n\t\t\t    Table Token = 0\n" +
                                c.row_text + "\n\n";
        // Joining the row to the title of page 1 ties the match to that page; slot 0 of page 0 has
        // the same slot title.
        EXPECT_NE(r.text.find(page_title(1, 1) + row), std::string::npos) << r.text;
    }
}
