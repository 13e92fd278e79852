// The record dump: every column type with values, nulls and absent trailing
// columns, the slot cases, column faults, and how descriptions are found.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "fixture.hpp"

using namespace dumptest;
using namespace vek;

namespace {

std::string slot_title(unsigned s) { return "\n\n\t\tSlot " + std::to_string(s) + ":"; }

std::string data_head(unsigned len, unsigned token = 0) {
    return "\n\t\t\tRecord Length = " + std::to_string(len) +
           "\n\n\t\t\tRecord Type = Table Data Record\n\n\t\t\t    Table Token = " + std::to_string(token) + "\n";
}

std::string column(unsigned n, const std::string& type_line) {
    return "\n\t\t\t    Column " + std::to_string(n) + ":\n\t\t\t\t" + type_line;
}

const std::string null_line = "\n\t\t\t\tValue = NULL";
std::string value(const std::string& v) { return "\n\t\t\t\tValue = " + v; }

bytes_t cat(std::initializer_list<bytes_t> parts) {
    bytes_t all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

bytes_t le16(std::uint16_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8)}; }
bytes_t text(const std::string& s) { return {s.begin(), s.end()}; }
bytes_t float_bytes(double d) {
    bytes_t b(8);
    std::memcpy(b.data(), &d, 8);
    return b;
}

// Dumps page 1 of a two-page file whose table 0 has `cols` and whose page 1
// holds `rows` in slots 0, 1, ...; returns the dump after its banner.
std::string dump_rows(const std::vector<col>& cols, const std::vector<bytes_t>& rows) {
    vektest::scratch_dir dir;
    const std::string dat = dir.file("rows.dat");
    page_builder p1(1);
    for (std::size_t i = 0; i < rows.size(); ++i) p1.add(std::uint32_t(i), rows[i]);
    write_file(dat, {page0(2, cols), p1});
    auto r = dump(dir, dat, {"-p", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string b = banner(dat, 1, 1);
    EXPECT_EQ(r.text.substr(0, b.size()), b);
    return r.text.substr(std::min(b.size(), r.text.size()));
}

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

TEST(DumpRecords, EveryColumnTypeWithValuesNullsAndAbsentTrailingColumns) {
    const bytes_t values_fixed = cat({
        {0xFE, 0xFF, 0x00},                      // 1: -2
        {0x40, 0xE2, 0x01, 0x00},                // 2: 123456
        {0x12, 0x34, 0x5D, 0x00},                // 4: -123.45
        float_bytes(1.5), {0x00},                // 5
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
    ASSERT_EQ(values_fixed.size(), 71u);
    const bytes_t values = data_record(0, values_fixed, cat({text("abc"), bytes_t(20, 0xEE)}));

    const bytes_t nulls_fixed = cat({
        {0x00, 0x00, 0x01}, {0x07, 0x00, 0x00, 0x00}, {0, 0, 0, 0x01}, bytes_t(8, 0), {0x01},
        bytes_t(5, 'x'), {0x01}, le16(0), le16(9), {0x01}, bytes_t(4, 0), {0x01}, bytes_t(4, 0), {0x01},
        bytes_t(3, 0), {0x01}, bytes_t(10, 0), {0x01}, bytes_t(4, 0), {0x01}, bytes_t(4, 0), {0x01},
        bytes_t(4, 0), {0x01},
    });
    ASSERT_EQ(nulls_fixed.size(), 71u);
    const bytes_t nulls = data_record(0, nulls_fixed);
    // Stored before columns 3 onwards were added to the table.
    const bytes_t short_row = data_record(0, {0x05, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF});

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

    EXPECT_EQ(dump_rows(all_types, {values, nulls, short_row}), page1_dump(expected, 3));
}
