// SPDX-License-Identifier: Apache-2.0
// The lost row report: both layouts, every key type, nulls, widths and the
// heading, compared byte for byte.
#include <gtest/gtest.h>

#include "rebtest.hpp"

namespace {

using namespace rebtest;
using namespace vek;

// Runs a table whose whole content is lost (the list is full), so that every
// leaf record of the index is reported; returns the report and the status.
struct lost_table {
    table_dir t;
    vektest::run_result r;
    std::string report;

    // Builds, runs and captures in one go, so a test has only to compare the members. The keys
    // must be encoded to match the parts: a part marked col_nullable takes its bytes from
    // key_fixed or key_var with true as the second argument, the others do without it.
    lost_table(const std::vector<keypart>& parts, const std::vector<std::vector<std::uint8_t>>& keys,
               const std::string& cols) {
        // The data file holds page 0 alone. The expected rows come from the index, so no user
        // record has to exist in the table.
        datafile df(1);
        df.write(t.dat);
        // Sixty-one entries make the list count as full, whatever pages they name. Here they all
        // name page 5, which the one-page file does not have.
        std::vector<std::uint32_t> many(61, 5);
        write_dep(t.dep, many);
        indexfile ix;
        std::vector<leaf_entry> entries;
        // Keys go in as given, so the caller's order is the order expected in the report. The
        // identifiers point to page 1, slots 0, 1, 2 and so on, a page that is not in the file
        // either.
        for (std::size_t i = 0; i < keys.size(); ++i) entries.push_back({keys[i], make_rid(1, std::uint32_t(i))});
        ix.add_index(5, parts, entries);
        ix.write(t.inx);
        // The index identifier must be the 5 used in add_index above, or no key would be reported.
        r = t.run("5", cols);
        report = t.report();
    }
};

// Takes ints so that hex literals can be written without casts; each is cut to its low eight bits.
std::vector<std::uint8_t> bytes_of(std::initializer_list<int> b) {
    std::vector<std::uint8_t> v;
    for (int x : b) v.push_back(std::uint8_t(x));
    return v;
}

// Fills with blanks on the right, or on the left if right is set. A string already w long or
// longer comes back whole, so expected text that is cut has to be shortened separately.
std::string pad(const std::string& s, std::size_t w, bool right = false) {
    if (s.size() >= w) return s;
    return right ? std::string(w - s.size(), ' ') + s : s + std::string(w - s.size(), ' ');
}

TEST(LostRowReport, HorizontalNumbers) {
    // The fields take 6, 12, 24 and 7 places, each followed by a blank: 53 in all, which fits the
    // horizontal layout. The decimal's 7 places are a sign, five digits and the point.
    const std::vector<keypart> parts{{ct_smallint, 2, col_nullable}, {ct_integer, 4}, {ct_float, 8},
                                     decimal_part(5, 2, col_nullable)};
    // Packed decimals hold two digits a byte with the sign in the last half byte: 12 34 5C is
    // +12345, shown with scale 2 as +123.45, and 00 00 1D is -1, shown as -000.01 with its leading
    // zeros.
    lost_table lt(parts,
                  {cat({key_fixed(le16(42), true), le32(-7), le_double(1.5), key_fixed(bytes_of({0x12, 0x34, 0x5C}), true)}),
                   cat({key_fixed(le16(0), true, true), le32(2147483647), le_double(-2.5e-10),
                        key_fixed(bytes_of({0x00, 0x00, 0x1D}), true)}),
                   cat({key_fixed(le16(-32768), true), le32(0), le_double(0), key_fixed({0, 0, 0}, true, true)})},
                  "+AGE-N+F+D");
    EXPECT_EQ(lt.r.status, 10);
    // The plus and minus signs in the column list separate the names and are not printed: "+AGE-N"
    // gives the headings AGE and N. Headings of numbers are set to the right, like their values.
    const std::string heading = "   AGE            N " + pad("F", 24, true) + "       D \n";
    const std::string dashes = "------ ------------ " + std::string(24, '-') + " ------- \n";
    // A null number is a single dash in the last place of its field, where the last digit would
    // be. Exponents have three digits.
    const std::string rows = "    42           -7 " + pad("1.500000e+000", 24, true) + " +123.45 \n" +
                             "     -   2147483647 " + pad("-2.500000e-010", 24, true) + " -000.01 \n" +
                             "-32768            0 " + pad("0.000000e+000", 24, true) + "       - \n";
    EXPECT_EQ(lt.report, report_head + heading + dashes + rows + line_table_lost);
}

TEST(LostRowReport, HorizontalTextAndDates) {
    // With their blanks the fields add up to 11 + 9 + 11 + 14 + 27 = 72 places, so this row stays
    // horizontal too.
    const std::vector<keypart> parts{{ct_char, 10, col_nullable}, {ct_varchar, 8, col_nullable},
                                     {ct_date, 4, col_nullable}, {ct_time, 3}, {ct_timestamp, 10, col_nullable}};
    // Two decimal digits a byte: 1992-07-04, 13.05.09 and the microseconds 000123.
    const auto ts = bytes_of({0x19, 0x92, 0x07, 0x04, 0x13, 0x05, 0x09, 0x00, 0x01, 0x23});
    // The times cover the edges of the twelve-hour clock: hour 13 becomes 01 P.M., 00:15 becomes
    // 12:15 A.M., 12:00 is 12:00 P.M., and hour 24 is printed as 12:00 A.M. The null parts carry
    // filler such as the x characters, which must not show up in the report.
    lost_table lt(parts,
                  {cat({key_fixed(std::vector<std::uint8_t>{'S', 'M', 'I', 'T', 'H', ' ', ' ', ' ', ' ', ' '}, true),
                        key_var("PARIS", true), key_fixed(bytes_of({0x19, 0x92, 0x07, 0x04}), true),
                        bytes_of({0x13, 0x05, 0x09}), key_fixed(ts, true)}),
                   cat({key_fixed(std::vector<std::uint8_t>(10, 'x'), true, true), key_var("", true, true),
                        key_fixed({0, 0, 0, 0}, true, true), bytes_of({0x00, 0x15, 0x00}),
                        key_fixed(std::vector<std::uint8_t>(10, 0), true, true)}),
                   cat({key_fixed(std::vector<std::uint8_t>(10, 'y'), true), key_var("ABCDEFGH", true),
                        key_fixed(bytes_of({0x20, 0x00, 0x02, 0x29}), true), bytes_of({0x12, 0x00, 0x00}),
                        key_fixed(ts, true)}),
                   cat({key_fixed(std::vector<std::uint8_t>(10, 'z'), true), key_var("Q", true),
                        key_fixed(bytes_of({0x00, 0x01, 0x12, 0x31}), true), bytes_of({0x24, 0x00, 0x00}),
                        key_fixed(ts, true)})},
                  "+NAME+CITY+BORN+AT+TS");
    EXPECT_EQ(lt.r.status, 10);
    const std::string heading = "NAME       CITY     BORN       AT            " + pad("TS", 26) + " \n";
    const std::string dashes = "---------- -------- ---------- ------------- " + std::string(26, '-') + " \n";
    // Nulls in text, date and timestamp fields are a dash in the first place, not the last as with
    // numbers.
    const std::string rows = "SMITH      PARIS    07/04/1992 01:05:09 P.M. 1992-07-04-13.05.09.000123 \n"
                             "-          -        -          12:15:00 A.M. " + pad("-", 26) + " \n"
                             "yyyyyyyyyy ABCDEFGH 02/29/2000 12:00:00 P.M. 1992-07-04-13.05.09.000123 \n"
                             "zzzzzzzzzz Q        12/31/0001 12:00:00 A.M. 1992-07-04-13.05.09.000123 \n";
    EXPECT_EQ(lt.report, report_head + heading + dashes + rows + line_table_lost);
}

TEST(LostRowReport, LongNameWidensTheFieldAndMissingNamesLeaveItNarrow) {
    // The 12-character name stretches the 4-place field to 12. The two parts without a name keep
    // their 6 places under a blank heading but still get their dashes.
    lost_table lt({{ct_char, 4}, {ct_smallint, 2}, {ct_smallint, 2}},
                  {cat({std::vector<std::uint8_t>{'A', 'B', 'C', 'D'}, le16(1), le16(2)})}, "+CUSTOMERNAME");
    EXPECT_EQ(lt.report, report_head + "CUSTOMERNAME " + std::string(7, ' ') + std::string(7, ' ') + "\n" +
                             "------------ ------ ------ \n" + "ABCD              1      2 \n" + line_table_lost);
}

// An integer is printed as twelve places and a blank: in a field widened by
// its name the digits stop one place short of the field's end.
TEST(LostRowReport, IntegerUnderALongNameEndsBeforeTheFieldsLastPlace) {
    lost_table lt({{ct_integer, 4}, {ct_integer, 4}}, {cat({le32(123456), le32(-7)})}, "+CUSTOMER_NUMBER+ID");
    // In the 15-place field the digits of 123456 end at place 14; place 15 and the separator are
    // both blank. In the 12-place field the -7 reaches the last place.
    EXPECT_EQ(lt.report, report_head + "CUSTOMER_NUMBER " + pad("ID", 12, true) + " \n" + std::string(15, '-') + " " +
                             std::string(12, '-') + " \n" + "        123456  " + "          -7 \n" + line_table_lost);
}

TEST(LostRowReport, WidthOfExactlyEightyIsHorizontalAndEightyOneVertical) {
    const std::string v79(79, 'a'), v80(80, 'b');
    // 79 characters and the blank after the field make 80.
    lost_table h({{ct_char, 79}}, {std::vector<std::uint8_t>(v79.begin(), v79.end())}, "+C");
    EXPECT_EQ(h.report, report_head + pad("C", 79) + " \n" + std::string(79, '-') + " \n" + v79 + " \n" +
                            line_table_lost);
    // One character more makes 81. The vertical layout then breaks the value after 40 characters,
    // so 80 characters fill exactly two lines and no empty third one follows.
    lost_table v({{ct_char, 80}}, {std::vector<std::uint8_t>(v80.begin(), v80.end())}, "+C");
    EXPECT_EQ(v.report, report_head + "\n\t  Index Key Value of Lost Data Row" + "\n\t\t " + pad("C", 18, true) +
                            " : " + v80.substr(0, 40) + "\n\t\t" + std::string(22, ' ') + v80.substr(40) + "\n" +
                            line_table_lost);
}

TEST(LostRowReport, VerticalEveryType) {
    // Twelve parts but ten names: the last two parts test what happens when the names run out.
    const std::vector<keypart> parts{
        {ct_graphic, 4, col_nullable}, {ct_vargraphic, 10}, {ct_smallint, 2}, {ct_integer, 4, col_nullable},
        {ct_float, 8}, decimal_part(3, 0), {ct_date, 4}, {ct_time, 3}, {ct_timestamp, 10},
        {ct_varchar, 100}, {ct_char, 3, col_nullable}, {ct_varchar, 5}};
    const std::string long_text(95, 'k');
    // The first part is null, yet the expected text is the same fixed phrase that any graphic
    // value gets, not NULL.
    lost_table lt(parts,
                  {cat({key_fixed({1, 2, 3, 4}, true, true), key_var("gg"), le16(-2), key_fixed(le32(123456), true),
                        le_double(1e100), bytes_of({0x12, 0x3C}), bytes_of({0x19, 0x92, 0x07, 0x04}),
                        bytes_of({0x00, 0x15, 0x00}), bytes_of({0x19, 0x92, 0x07, 0x04, 0x13, 0x05, 0x09, 0x00, 0x01, 0x23}),
                        key_var(long_text), key_fixed({'a', 'b', 'c'}, true, true), key_var("")})},
                  "+G+VG+S+I+F+D+DT+TM+TS+TXT");
    auto line = [](const std::string& name, const std::string& value) {
        return "\n\t\t " + pad(name, 18, true) + " : " + value;
    };
    // Continuation lines start under the value: one blank, 18 places for the name and 3 for the
    // colon with its blanks make 22.
    const std::string more = "\n\t\t" + std::string(22, ' ');
    // Some values differ from the horizontal layout: a time has two blanks before A.M., and a null
    // is the word NULL. The label (null) stands for the missing name. The 95 characters of TXT
    // split into 40, 40 and 15, and the empty twelfth part gets no line at all.
    const std::string block = "\n\t  Index Key Value of Lost Data Row" + line("G", "GRAPHIC Data !!!") +
                              line("VG", "VARGRAPHIC Data !!!") + line("S", "-2") + line("I", "123456") +
                              line("F", "1.000000e+100") + line("D", "+123.") + line("DT", "07/04/1992") +
                              line("TM", "12:15:00  A.M.") + line("TS", "1992-07-04-13.05.09.000123") +
                              line("TXT", long_text.substr(0, 40)) + more + long_text.substr(40, 40) + more +
                              long_text.substr(80) + line("(null)", "NULL") + "\n";
    EXPECT_EQ(lt.r.status, 10);
    EXPECT_EQ(lt.report, report_head + block + line_table_lost);
}

TEST(LostRowReport, VerticalLineWithALongNameIsCutAtItsBuffer) {
    const std::string name(100, 'N');
    lost_table lt({{ct_graphic, 2}}, {{0, 0}}, "+" + name);
    // The cut at 79 counts the newline, the two tabs and the blank, which leaves room for 75 of
    // the 100 N characters and nothing of the value. The newline ending the row is still written.
    const std::string full = "\n\t\t " + name + " : GRAPHIC Data !!!";
    EXPECT_EQ(lt.report, report_head + "\n\t  Index Key Value of Lost Data Row" + full.substr(0, 79) + "\n" +
                             line_table_lost);
}

TEST(LostRowReport, UnreadableKeysEndTheRowWithAStructuralFault) {
    // A long string cannot be a key part: its row stops there.
    lost_table bad_type({{ct_smallint, 2}, {ct_longvarchar, 32700}}, {cat({le16(7), le16(0)})}, "+A+B");
    // Part A, read before the fault, stays in the report. The message for B does not pad the name
    // to 18 places as the ordinary lines do.
    EXPECT_EQ(bad_type.report, report_head + "\n\t  Index Key Value of Lost Data Row" + "\n\t\t " + pad("A", 18, true) +
                                   " : 7" + "\n\t\t B : Unexpected Data Type!!! (260)\n" + line_index_fault +
                                   line_table_lost);

    // A variable key whose stored length runs past the page.
    lost_table past({{ct_smallint, 2}, {ct_varchar, 200}}, {cat({le16(7), bytes_of({250})})}, "+A+B");
    // Unlike the bad type, a value that cannot be read leaves no line for B, not even its name.
    EXPECT_EQ(past.report, report_head + "\n\t  Index Key Value of Lost Data Row" + "\n\t\t " + pad("A", 18, true) +
                               " : 7" + "\n" + line_index_fault + line_table_lost);
}

TEST(LostRowReport, TooManyKeyPartsAreCutToSixteen) {
    std::vector<keypart> parts(20, keypart{ct_smallint, 2});
    std::vector<std::uint8_t> key;
    // Part i holds the value i, so the report shows which parts were printed.
    for (int i = 0; i < 20; ++i) key = cat({key, le16(std::int16_t(i))});
    lost_table lt(parts, {key}, "+A");
    // 16 parts of 7 characters are wider than a line: the vertical layout.
    std::string block = "\n\t  Index Key Value of Lost Data Row\n\t\t " + pad("A", 18, true) + " : 0";
    // Stops at 15: the values 16 to 19 must not appear, and the fault line after the row tells of
    // the cut.
    for (int i = 1; i < 16; ++i) block += "\n\t\t " + pad("(null)", 18, true) + " : " + std::to_string(i);
    EXPECT_EQ(lt.report, report_head + block + "\n" + line_index_fault + line_table_lost);

    // Of seventeen names the first sixteen are used.
    lost_table named(parts, {key}, "+A+B+C+D+E+F+G+H+I+J+K+L+M+N+O+P-Q");
    std::string named_block = "\n\t  Index Key Value of Lost Data Row";
    for (int i = 0; i < 16; ++i)
        named_block += "\n\t\t " + pad(std::string(1, char('A' + i)), 18, true) + " : " + std::to_string(i);
    EXPECT_EQ(named.report, report_head + named_block + "\n" + line_index_fault + line_table_lost);
}

TEST(LostRowReport, ManyRowsFillTheBufferMoreThanOnce) {
    std::vector<std::vector<std::uint8_t>> keys;
    std::string rows;
    for (int i = 0; i < 9000; ++i) {
        // Each row is 13 characters with its newline left out of the count, so the 9000 rows come
        // to well over 100,000 bytes of report.
        keys.push_back(le32(i));
        rows += pad(std::to_string(i), 12, true) + " \n";
    }
    table_dir t;
    datafile df(1);
    df.write(t.dat);
    write_dep(t.dep, std::vector<std::uint32_t>(61, 5));
    indexfile ix;
    std::vector<leaf_entry> entries;
    // All entries share one row identifier. With the whole table lost, each leaf record gives a
    // line of its own, so the repeats are not merged.
    for (std::size_t i = 0; i < keys.size(); ++i) entries.push_back({keys[i], make_rid(1, 0)});
    // At 300 entries a leaf the keys spread over 30 leaves, so the walk has to follow the chain
    // and keep the order across leaf and buffer boundaries.
    ix.add_index(5, {{ct_integer, 4}}, entries, 300);
    ix.write(t.inx);
    EXPECT_EQ(t.run("5", "+K").status, 10);
    EXPECT_EQ(t.report(), report_head + pad("K", 12, true) + " \n" + std::string(12, '-') + " \n" + rows +
                              line_table_lost);
}

}  // namespace
