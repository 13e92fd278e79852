// SPDX-License-Identifier: Apache-2.0
// The record dump: every column type with values, nulls and absent trailing
// columns, the slot cases, column faults, and how descriptions are found.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixture.hpp"

using namespace dumptest;
using namespace vek;

namespace {

std::string slot_title(unsigned s) { return "\n\n\t\tSlot " + std::to_string(s) + ":"; }

// The length counts the whole record. Eight bytes lie ahead of the fixed area, so a row with 7
// fixed bytes and no variable data has length 15. The token defaults to 0 because most rows here
// belong to table 0.
std::string data_head(unsigned len, unsigned token = 0) {
    return "\n\t\t\tRecord Length = " + std::to_string(len) +
           "\n\n\t\t\tRecord Type = Table Data Record\n\n\t\t\t    Table Token = " + std::to_string(token) + "\n";
}

// Column numbers start at 1, one above the index in the description. The text has no newline at
// its end, since whatever follows (a value, NULL or a fault message) brings its own.
std::string column(unsigned n, const std::string& type_line) {
    return "\n\t\t\t    Column " + std::to_string(n) + ":\n\t\t\t\t" + type_line;
}

// Takes the place of a value both for a column whose null indicator is set and for one the stored
// row is too short to have.
const std::string null_line = "\n\t\t\t\tValue = NULL";
std::string value(const std::string& v) { return "\n\t\t\t\tValue = " + v; }

// Gives the bytes without a length or a closing NUL, so sizes in the tests count just the
// characters: text("Hello") fills exactly the 5 bytes of a char column of length 5.
bytes_t text(const std::string& s) { return {s.begin(), s.end()}; }

// Dumps page 1 of a two-page file whose table 0 has `cols` and whose page 1
// holds `rows` in slots 0, 1, ...; returns the dump after its banner.
std::string dump_rows(const std::vector<col>& cols, const std::vector<bytes_t>& rows) {
    // Checks here use EXPECT, not ASSERT, because gtest's ASSERT macros return from the function
    // without a value and so do not compile in one that returns a string.
    vektest::scratch_dir dir;
    const std::string dat = dir.file("rows.dat");
    page_builder p1(1);
    for (std::size_t i = 0; i < rows.size(); ++i) p1.add(std::uint32_t(i), rows[i]);
    write_file(dat, {page0(2, cols), p1});
    // Page 0 is written but not dumped. It is there because the dump needs the table description
    // on it to split the rows of page 1 into columns.
    auto r = dump(dir, dat, {"-p", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string b = banner(dat, 1, 1);
    EXPECT_EQ(r.text.substr(0, b.size()), b);
    // The cut is limited to the size of the text because substr throws when it starts past the
    // end. Output shorter than the banner thus gives an empty string and a plain test failure
    // instead of an exception.
    return r.text.substr(std::min(b.size(), r.text.size()));
}

// The four newlines close the page. Callers that compare the whole text with this also prove that
// nothing is printed after the last slot.
std::string page1_dump(const std::string& slots, unsigned slot_count) {
    return page_title(1, slot_count) + slots + "\n\n\n\n";
}

// The table with every column type; column 3 has an unsupported type code.
const std::vector<col> all_types = {
    {ct_smallint, 2, col_nullable},        {ct_integer, 4, col_not_nullable},
    {0x0777, 9, col_nullable},             {ct_decimal, 5 | 2 << 8, col_nullable},
    {ct_float, 8, col_nullable},           {ct_char, 5, col_nullable},
    {ct_varchar, 10, col_nullable},        {ct_longvarchar, 32700, col_nullable},
    {ct_date, 4, col_nullable},            {ct_time, 3, col_nullable},
    {ct_timestamp, 10, col_nullable},      {ct_graphic, 4, col_nullable},
    {ct_vargraphic, 10, col_nullable},     {ct_longvargraphic, 32700, col_nullable},
};

}  // namespace

// Three rows go through one description: one full of values, one with each nullable column null,
// and one that ends after column 2. Comparing the whole dump shows that each column keeps its
// place and its form of output in all three.
TEST(DumpRecords, EveryColumnTypeWithValuesNullsAndAbsentTrailingColumns) {
    // The bytes are listed by column number, and a nullable column is followed by one indicator
    // byte, 0x00 for a value. Column 3 has no bytes at all: a column of unsupported type takes no
    // room, so column 4 starts at offset 7, right after the long integer. Variable columns hold a
    // 4-byte descriptor, first the offset from the start of the fixed area, then the length.
    const bytes_t values_fixed = cat({
        {0xFE, 0xFF, 0x00},                      // 1: -2
        {0x40, 0xE2, 0x01, 0x00},                // 2: 123456
        {0x12, 0x34, 0x5D, 0x00},                // 4: -123.45
        le_double(1.5), {0x00},                // 5
        text("Hello"), {0x00},                   // 6
        le16(71), le16(3), {0x00},               // 7: "abc" right after the fixed area
        le16(74), le16(20), {0x00},              // 8: long field descriptor
        {0x19, 0x92, 0x07, 0x04, 0x00},          // 9
        {0x13, 0x05, 0x09, 0x00},                // 10
        {0x20, 0x00, 0x02, 0x29, 0x24, 0x30, 0x00, 0x12, 0x34, 0x56, 0x00},  // 11
        {1, 2, 3, 4, 0x00},                      // 12
        le16(0), le16(0), {0x00},                // 13
        le16(74), le16(20), {0x00},              // 14
    });
    // The descriptors above carry fixed numbers: 71 is the end of the fixed area and 74 is that
    // plus the 3 bytes of "abc". If a column is added or resized, this stops the test before those
    // offsets point at the wrong bytes.
    ASSERT_EQ(values_fixed.size(), 71u);
    // The 20 bytes of 0xEE are the long field descriptor that columns 8 and 14 point to. They must
    // not show up in the dump. The record length is 8 + 71 + 3 + 20 = 102.
    const bytes_t values = data_record(0, values_fixed, cat({text("abc"), bytes_t(20, 0xEE)}));

    // Same layout as the row of values, with indicator bytes of 0x01. The varchar keeps a length
    // of 9 in its descriptor to show that the length is printed even when the column is null.
    // Column 2 is not nullable, has no indicator and so still prints 7.
    const bytes_t nulls_fixed = cat({
        {0x00, 0x00, 0x01}, {0x07, 0x00, 0x00, 0x00}, {0, 0, 0, 0x01}, bytes_t(8, 0), {0x01},
        bytes_t(5, 'x'), {0x01}, le16(0), le16(9), {0x01}, bytes_t(4, 0), {0x01}, bytes_t(4, 0), {0x01},
        bytes_t(3, 0), {0x01}, bytes_t(10, 0), {0x01}, bytes_t(4, 0), {0x01}, bytes_t(4, 0), {0x01},
        bytes_t(4, 0), {0x01},
    });
    // The same 71 bytes as in the row of values; a missing or extra byte would shift the columns
    // after it. With no variable data the record length is 8 + 71 = 79.
    ASSERT_EQ(nulls_fixed.size(), 71u);
    const bytes_t nulls = data_record(0, nulls_fixed);
    // Stored before columns 3 onwards were added to the table.
    const bytes_t short_row = data_record(0, {0x05, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF});

    // Graphic columns print their type line and nothing else, whether they hold a value, are null
    // or are absent, so one text serves all three rows. The long varchar in column 8 behaves the
    // same way.
    const std::string graphics = column(12, "Fixed Length Graphic String") +
                                 column(13, "Variable Length Graphic String") +
                                 column(14, "Long Variable Length Graphic String");
    const std::string expected =
        slot_title(0) + data_head(102) +
        column(1, "Small Integer") + value("-2") + column(2, "Long Integer") + value("123456") +
        column(3, "Unsupported Data Type (1911)") + column(4, "Decimal") + value("-123.45") +
        column(5, "Floating Point") + value("1.500000e+000") + column(6, "Fixed Length Character String") +
        value("Hello") + column(7, "Variable Length Character String") + "\n\t\t\t\tActual Length = 3" +
        value("abc") + column(8, "Long Variable Length Character String") + column(9, "Gregorian Date") +
        value("07/04/1992") + column(10, "Time (24-Hour Clock)") + value("01:05:09  P.M.") +
        column(11, "Timestamp") + value("2000-02-29-24.30.00.123456") + graphics +
        //
        slot_title(1) + data_head(79) +
        column(1, "Small Integer") + null_line + column(2, "Long Integer") + value("7") +
        column(3, "Unsupported Data Type (1911)") + column(4, "Decimal") + null_line +
        column(5, "Floating Point") + null_line + column(6, "Fixed Length Character String") + null_line +
        column(7, "Variable Length Character String") + "\n\t\t\t\tActual Length = 9" + null_line +
        column(8, "Long Variable Length Character String") + column(9, "Gregorian Date") + null_line +
        column(10, "Time (24-Hour Clock)") + null_line + column(11, "Timestamp") + null_line + graphics +
        //
        slot_title(2) + data_head(15) +
        column(1, "Small Integer") + value("5") + column(2, "Long Integer") + value("-1") +
        column(3, "Unsupported Data Type (1911)") + column(4, "Decimal") + null_line +
        column(5, "Floating Point") + null_line + column(6, "Fixed Length Character String") + null_line +
        column(7, "Variable Length Character String") + null_line +
        column(8, "Long Variable Length Character String") + column(9, "Gregorian Date") + null_line +
        column(10, "Time (24-Hour Clock)") + null_line + column(11, "Timestamp") + null_line + graphics;

    // The rows must be passed in this order, since the position in the list becomes the slot
    // number and the expected text names slots 0, 1 and 2.
    EXPECT_EQ(dump_rows(all_types, {values, nulls, short_row}), page1_dump(expected, 3));
}

// Each slot case sits in slot 0 of page 1, with a good row in slot 1 to show
// that the walk goes on.
TEST(DumpRecords, SlotCases) {
    // Six bytes of values and one indicator: the small integer 1, the long integer 2, and 0x00 for
    // the nullable second column. The overflow case below uses the same layout with a last byte of
    // 1, which makes its long integer NULL.
    const bytes_t good = data_record(0, {0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00});
    const std::string good_text = slot_title(1) + data_head(15) + column(1, "Small Integer") + value("1") +
                                  column(2, "Long Integer") + value("2");
    // The three messages come from separate checks. An offset of 4021 is refused as a slot entry
    // and a length of 4021 (0x0FB5) as a record length, while offset 4000 and length 30 each pass
    // and fail only together.
    const std::string invalid_slot = "\n\t\t\tInvalid Slot Entry";
    const std::string invalid_len = "\n\t\t\tInvalid Record Length";
    const std::string past_page = "\n\t\t\tRecord Exceeds Page Boundary";
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything; each case
        // works on the page it is handed and must leave slot 1 unused.
        void (*place)(page_builder&);
        std::string text;
    } cases[] = {
        {"deleted", [](page_builder& p) { p.set_slot(0, slot_free); }, "\n\t\t\tDeleted Record\n"},
        {"discarded by a repair", [](page_builder& p) { p.set_slot(0, slot_discarded); }, invalid_slot},
        {"offset past the usable area", [](page_builder& p) { p.set_slot(0, 4021); }, invalid_slot},
        {"length 0", [](page_builder& p) { p.add(0, {0, 0, 0, 0, 1, 0, 0, 0}); store_u16(p.bytes, record_offset(std::uint16_t(p.low)) + 2, 0); },
         invalid_len},
        {"length past the usable area",
         [](page_builder& p) { p.add(0, {0, 0, 0xB5, 0x0F}); }, invalid_len},
        {"record past the page", [](page_builder& p) {
             // The slot is set by hand instead of through add, because add would choose the offset
             // itself. No record is built there, so its length field, two bytes into the record,
             // has to be stored separately.
             p.set_slot(0, 4000);
             store_u16(p.bytes, record_offset(4000) + 2, 30);
         },
         past_page},
        {"header of a record past the page", [](page_builder& p) {
             // A page whose data area claims more than the page holds.
             auto h = p.header();
             // With the usual data length, offset 4024 would already be refused as an invalid slot
             // entry, as 4021 is. Raising the length lets the slot pass that check, so the one
             // that needs room for the record header is reached.
             h.datlen = 0xFFFF;
             p.set_header(h);
             p.set_slot(0, 4024);
         },
         past_page},
        {"pointer", [](page_builder& p) { p.add(0, pointer_record(0x12345, 7)); },
         "\n\t\t\tRecord Length = 8\n\n\t\t\tRecord Type = Pointer Record (Tombstone)\n"
         "\n\t\t\t    Overflow Record Location:  Page 74565  Slot 7\n"},
        {"pointer too short to hold its pointer", [](page_builder& p) { p.add(0, {2, 0, 6, 0, 1, 2}); },
         "\n\t\t\tRecord Length = 6\n\n\t\t\tRecord Type = Pointer Record (Tombstone)\n"
         "\n\t\t\t\t*** Data Exceeds Record Boundary ***"},
        {"overflow", [](page_builder& p) { p.add(0, data_record(0, {3, 0, 4, 0, 0, 0, 1}, {}, rt_overflow)); },
         "\n\t\t\tOverFlow Record\n" + data_head(15) + column(1, "Small Integer") + value("3") +
             column(2, "Long Integer") + null_line},
        {"unknown record type", [](page_builder& p) { p.add(0, record(7, bytes_t(8, 0))); },
         "\n\t\t\tRecord Length = 12\n\n\t\t\tRecord Type = Unknown Data File Record (7)\n"},
        {"user record shorter than 11", [](page_builder& p) { p.add(0, record(rt_user, {1, 0, 0, 0, 0, 0})); },
         invalid_len},
        {"unknown user record", [](page_builder& p) { p.add(0, record(rt_user, {5, 0, 0, 0, 0, 0, 0, 0})); },
         "\n\t\t\tRecord Length = 12\n\n\t\t\tRecord Type = Unknown User Record\n"},
        {"free space control record in slot 0", [](page_builder& p) { p.add(0, fscr_record()); },
         "\n\t\t\tRecord Length = 1004\n\n\t\t\tRecord Type = Free Space Control Record\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        page_builder p1(1);
        c.place(p1);
        // Added after the case has prepared slot 0, so that this row goes into whatever page the
        // case left behind and the page ends up with two slots.
        p1.add(1, good);
        vektest::scratch_dir dir;
        const std::string dat = dir.file("s.dat");
        write_file(dat, {page0(2, two_ints()), p1});
        auto r = dump(dir, dat, {"-p", "1"});
        // Damaged slots are reported in the text and do not change the exit status.
        ASSERT_EQ(r.status, 0) << r.err;
        // The searched text runs without a gap from the page title to the closing newlines. Extra
        // output between the slots, or a walk that stops after slot 0, makes the search fail.
        EXPECT_NE(r.text.find(page_title(1, 2) + slot_title(0) + c.text + good_text + "\n\n\n\n"), std::string::npos)
            << r.text;
    }
}

TEST(DumpRecords, ControlRecordOutsideItsPlaceIsUnknown) {
    page_builder p1(1);
    // Slot 0 is marked free so that the control record lies in slot 1. In slot 0 of this page a
    // free space control record is recognised, as the slot cases show. The length of 12 is the
    // 4-byte record header plus 8 bytes of content.
    p1.set_slot(0, slot_free);
    p1.add(1, record(rt_control, bytes_t(8, 0)));
    vektest::scratch_dir dir;
    const std::string dat = dir.file("c.dat");
    write_file(dat, {page0(2, two_ints()), p1});
    auto r = dump(dir, dat, {"-p", "1"});
    EXPECT_NE(r.text.find(slot_title(1) + "\n\t\t\tRecord Length = 12\n"
                                          "\n\t\t\tRecord Type = Unknown Data File Control Record\n\n\n"),
              std::string::npos)
        << r.text;
}

// One row per case: a description and a record whose columns show one fault
// or one value form.
TEST(DumpRecords, ColumnFaultsAndValueForms) {
    // This fault ends the record: the columns after it are not printed, as the cases with a second
    // column show.
    const std::string invalid_len = "\n\t\t\t\t*** Invalid column Length ***";
    // Printed when a fixed column does not fit the fixed area, as with two long integers in 6
    // bytes, or a char of length 3 whose indicator would be the fourth of 3 bytes. It is also
    // printed when variable data runs past the record: offset 7 and length 10 with 3 bytes there.
    // In that last case the next column is still printed, since its place does not depend on the
    // variable data.
    const std::string exceeds = "\n\t\t\t\t*** Column Exceeds Data Area Boundary ***";
    // Variable data must start at or after the end of the fixed area and before the end of the
    // record. With 7 bytes after the 8 leading ones, offset 7 is the record end and is refused for
    // length 1. For length 0 an offset at the end is accepted.
    const std::string bad_offset = "\n\t\t\t\t*** Invalid offset to Variable Data ***";
    const std::string vc = "Variable Length Character String";
    const std::string fc = "Fixed Length Character String";
    // Hours 0 and 24 print as 12 A.M. and 12 as 12 P.M. Hours above 12 lose twelve, so 0x25 comes
    // out as 13 P.M. The bytes are read as decimal digits, two to a byte.
    const std::string tm = "Time (24-Hour Clock)";
    // Long text is printed in pieces of 40 characters, so ninety give 40, 40 and 10, with the
    // later pieces on indented lines of their own.
    const std::string ninety(90, 'q');
    struct Case {
        const char* name;
        // A third member of 2 means no indicator byte: five time columns with it take exactly 15
        // bytes. For a decimal the length holds the precision in its low byte and the scale in the
        // next, so 3 | 1 << 8 reads 0x12 0x33 as digits 123 with one decimal place. Its sign
        // nibble 3 is no valid sign and prints as "*".
        std::vector<col> cols;
        bytes_t rec;
        std::string columns;
    } cases[] = {
        {"floating point of length 4 stops the record",
         {{ct_float, 4, col_not_nullable}, {ct_smallint, 2, col_not_nullable}},
         data_record(0, {0, 0, 0, 0, 1, 0}),
         column(1, "Floating Point") + invalid_len},
        {"timestamp of length 8 stops the record", {{ct_timestamp, 8, col_not_nullable}},
         data_record(0, bytes_t(8, 0)), column(1, "Timestamp") + invalid_len},
        {"small integer shorter than its value", {{ct_smallint, 1, col_not_nullable}, {ct_char, 6, 2}},
         data_record(0, text("abcdefg")), column(1, "Small Integer") + invalid_len},
        {"column past the fixed area",
         {{ct_integer, 4, col_not_nullable}, {ct_integer, 4, col_not_nullable}},
         data_record(0, {0xFB, 0xFF, 0xFF, 0xFF, 1, 0}, {9, 9, 9}),
         column(1, "Long Integer") + value("-5") + column(2, "Long Integer") + exceeds},
        {"negative length", {{ct_char, -1, col_nullable}}, data_record(0, text("abcdefg")),
         column(1, fc) + exceeds},
        {"fixed area past the record", {{ct_smallint, 2, col_not_nullable}},
         record(rt_user, {1, 0, 20, 0, 1, 2, 3, 4}), "\n\t\t\t\t*** Data Exceeds Record Boundary ***"},
        {"null small integer: next column 3 bytes on",
         {{ct_smallint, 2, col_nullable}, {ct_smallint, 2, col_not_nullable}},
         data_record(0, {9, 0, 1, 5, 0}, {0, 0}),
         column(1, "Small Integer") + null_line + column(2, "Small Integer") + value("5")},
        {"null indicator past the record", {{ct_char, 3, col_nullable}}, data_record(0, text("abc")),
         column(1, fc) + exceeds},
        {"variable data exactly at the record end, length 0",
         {{ct_varchar, 10, col_not_nullable}, {ct_smallint, 2, col_not_nullable}},
         // Record length 14: offset 6 from the fixed area is the record end.
         data_record(0, cat({le16(6), le16(0), {4, 0}})),
         column(1, vc) + "\n\t\t\t\tActual Length = 0" + column(2, "Small Integer") + value("4")},
        {"variable data at the record end, length 1",
         {{ct_varchar, 10, col_not_nullable}, {ct_smallint, 2, col_not_nullable}},
         data_record(0, cat({le16(7), le16(1), {4, 0}}), {0x41}),
         column(1, vc) + "\n\t\t\t\tActual Length = 1" + bad_offset + column(2, "Small Integer") + value("4")},
        {"variable data inside the fixed area", {{ct_varchar, 10, col_not_nullable}},
         data_record(0, cat({le16(0), le16(3)}), text("xyz")),
         column(1, vc) + "\n\t\t\t\tActual Length = 3" + bad_offset},
        {"variable data past the record",
         {{ct_varchar, 10, col_nullable}, {ct_smallint, 2, col_not_nullable}},
         data_record(0, cat({le16(7), le16(10), {0}, {8, 0}}), text("xyz")),
         column(1, vc) + "\n\t\t\t\tActual Length = 10" + exceeds + column(2, "Small Integer") + value("8")},
        {"ninety characters in three pieces", {{ct_char, 90, col_not_nullable}}, data_record(0, text(ninety)),
         column(1, fc) + value(std::string(40, 'q')) + "\n\t\t\t\t        " + std::string(40, 'q') +
             "\n\t\t\t\t        " + std::string(10, 'q')},
        {"a NUL byte ends the text of its piece", {{ct_char, 7, col_not_nullable}},
         data_record(0, {'a', 'b', 0, 'c', 'd', 'e', 'f'}), column(1, fc) + value("ab")},
        {"time of day on the 12-hour clock",
         {{ct_time, 3, 2}, {ct_time, 3, 2}, {ct_time, 3, 2}, {ct_time, 3, 2}, {ct_time, 3, 2}},
         data_record(0, {0x00, 0x30, 0x15, 0x12, 0x00, 0x00, 0x24, 0x00, 0x00, 0x11, 0x59, 0x59, 0x25, 0, 0}),
         column(1, tm) + value("12:30:15  A.M.") + column(2, tm) + value("12:00:00  P.M.") + column(3, tm) +
             value("12:00:00  A.M.") + column(4, tm) + value("11:59:59  A.M.") + column(5, tm) +
             value("13:00:00  P.M.")},
        {"decimal with a bad sign and a wide precision",
         {{ct_decimal, 3 | 1 << 8, 2}, {ct_decimal, 31, 2}},
         data_record(0, cat({{0x12, 0x33}, {0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34, 0x56, 0x78, 0x90, 0x12,
                                            0x34, 0x56, 0x78, 0x90, 0x1C}})),
         column(1, "Decimal") + value("*12.3") + column(2, "Decimal") + value("+1234567890123456789012345678901.")},
        {"negative floating point", {{ct_float, 8, 2}}, data_record(0, le_double(-2.5e-10)),
         column(1, "Floating Point") + value("-2.500000e-010")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected head takes its length from the record's own header, so that the cases need
        // not repeat it.
        const std::uint16_t len = load_u16(c.rec.data() + 2);
        EXPECT_EQ(dump_rows(c.cols, {c.rec}), page1_dump(slot_title(0) + data_head(len) + c.columns, 1));
    }
}

TEST(DumpRecords, TwoTablesInterleavedOnOnePage) {
    vektest::scratch_dir dir;
    const std::string dat = dir.file("two.dat");
    // A table's token is its index in the list of record ids: token 0 is described where page0
    // puts its description, token 1 in slot 4 of page 0. The record added next must therefore go
    // into that very slot.
    page_builder p0 = page0(2, two_ints(), 2, {tdesc_rid0, make_rid(0, 4)});
    p0.add(4, tdesc_record(1, {{ct_char, 3, col_not_nullable}}));
    page_builder p1(1);
    // Tokens alternate 0, 1, 0, 1, so the description has to change at each row. A description
    // kept from the row before would split the bytes into the wrong columns.
    p1.add(0, data_record(0, {1, 0, 2, 0, 0, 0, 0}));
    p1.add(1, data_record(1, text("abc")));
    p1.add(2, data_record(0, {3, 0, 4, 0, 0, 0, 0}));
    p1.add(3, data_record(1, text("xyz")));
    write_file(dat, {p0, p1});

    // Page 0 is dumped as well, because the description of table 1 checked below lies there.
    auto r = dump(dir, dat, {"-p", "0", "1"});
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.text.find(slot_title(4) + "\n\t\t\tRecord Length = 16\n\n\t\t\tRecord Type = Table Description Record\n"
                                          "\n\t\t\t    Table Token = 1\n"),
              std::string::npos);
    auto row0 = [](unsigned s, int a, int b) {
        return slot_title(s) + data_head(15) + column(1, "Small Integer") + value(std::to_string(a)) +
               column(2, "Long Integer") + value(std::to_string(b));
    };
    // Length 11 is the 8 leading bytes plus the 3 characters; the column is not nullable and has
    // no indicator.
    auto row1 = [](unsigned s, const char* v) {
        return slot_title(s) + data_head(11, 1) + column(1, "Fixed Length Character String") + value(v);
    };
    EXPECT_NE(r.text.find(page_title(1, 4) + row0(0, 1, 2) + row1(1, "abc") + row0(2, 3, 4) + row1(3, "xyz") +
                          "\n\n\n\n"),
              std::string::npos)
        << r.text;
}

TEST(DumpRecords, DescriptionReachedThroughPointerRecords) {
    vektest::scratch_dir dir;
    const std::string dat = dir.file("ptr.dat");
    page_builder p0(0);
    p0.add(0, dfh_record(3));
    p0.add(1, fscr_record());
    p0.add(2, tdir_record(1, 0, 0xFF, {tdesc_rid0}));
    // Slot 3 is where the directory says the description is, but it holds a pointer to page 2,
    // slot 0. That slot points on to slot 1 of the same page, where the description lies. Both
    // pointers must be followed before the row can be split.
    p0.add(3, pointer_record(2, 0));
    page_builder p1(1);
    p1.add(0, data_record(0, {7, 0, 8, 0, 0, 0, 0}));
    page_builder p2(2);
    p2.add(0, pointer_record(2, 1));
    p2.add(1, tdesc_record(0, two_ints()));
    write_file(dat, {p0, p1, p2});

    // Page 2 is not among the pages asked for; it is read just to find the description.
    auto r = dump(dir, dat, {"-p", "1"});
    EXPECT_NE(r.text.find(data_head(15) + column(1, "Small Integer") + value("7") + column(2, "Long Integer") +
                          value("8")),
              std::string::npos)
        << r.text;
}

TEST(DumpRecords, PointerChainLongerThanTheFileHasPagesGivesNoDescription) {
    // Page 0 slot 3 -> page 1 slot 1 -> slot 2 [-> slot 3]: two pointers are
    // followed in a file of two pages, three are too many.
    for (const bool too_long : {false, true}) {
        SCOPED_TRACE(too_long ? "three pointers" : "two pointers");
        vektest::scratch_dir dir;
        const std::string dat = dir.file("chain.dat");
        page_builder p0(0);
        // The page count given here matches the two pages written below. It matters in this test
        // because the number of pointers followed is limited by the number of pages, which also
        // ends a chain that loops.
        p0.add(0, dfh_record(2));
        p0.add(1, fscr_record());
        p0.add(2, tdir_record(1, 0, 0xFF, {tdesc_rid0}));
        p0.add(3, pointer_record(1, 1));
        page_builder p1(1);
        p1.add(0, data_record(0, {7, 0, 8, 0, 0, 0, 0}));
        p1.add(1, pointer_record(1, 2));
        // One more pointer moves the description from slot 2 to slot 3. The description itself is
        // the same in both runs, so the length of the chain alone decides the result.
        if (too_long) {
            p1.add(2, pointer_record(1, 3));
            p1.add(3, tdesc_record(0, two_ints()));
        } else {
            p1.add(2, tdesc_record(0, two_ints()));
        }
        write_file(dat, {p0, p1});
        auto r = dump(dir, dat, {"-p", "1"});
        ASSERT_EQ(r.status, 0) << r.err;
        // Without a description the head of the record is still printed, as it needs no column
        // types, and one message stands in for the columns. For the shorter chain the first column
        // is enough to show that the description was found.
        const std::string rows = too_long ? "\n\t\t\t    Damaged Record due to Bad Table Description"
                                          : column(1, "Small Integer") + value("7");
        EXPECT_NE(r.text.find(slot_title(0) + data_head(15) + rows), std::string::npos) << r.text;
    }
}

TEST(DumpRecords, TokenChangesLoadTheDescriptionAgain) {
    // Token 20 lies past the 16 directory pointers: no description; the next
    // row of table 0 has its description back.
    page_builder p1(1);
    // The row's bytes would fit the two integer columns of table 0, so the message can come only
    // from the token, not from the data.
    p1.add(0, data_record(20, {1, 0, 2, 0, 0, 0, 0}));
    p1.add(1, data_record(0, {3, 0, 4, 0, 0, 0, 0}));
    vektest::scratch_dir dir;
    const std::string dat = dir.file("t.dat");
    write_file(dat, {page0(2, two_ints()), p1});
    auto r = dump(dir, dat, {"-p", "1"});
    // Both slots are matched as one text: the failed lookup for token 20 must neither end the walk
    // nor be remembered for the row of table 0 that follows.
    EXPECT_NE(r.text.find(slot_title(0) + data_head(15, 20) +
                          "\n\t\t\t    Damaged Record due to Bad Table Description" + slot_title(1) + data_head(15) +
                          column(1, "Small Integer") + value("3")),
              std::string::npos)
        << r.text;
}
