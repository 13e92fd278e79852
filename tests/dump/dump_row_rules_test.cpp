// SPDX-License-Identifier: Apache-2.0
// The record dump's own reading of a row where the table verifier reports a
// fault: the dump prints what the row holds, as it lies, and stops only where
// it cannot bound what it would print.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixture.hpp"

using namespace dumptest;
using namespace vek;

namespace {

std::string column(unsigned n, const std::string& type_line) {
    return "\n\t\t\t    Column " + std::to_string(n) + ":\n\t\t\t\t" + type_line;
}
std::string value(const std::string& v) { return "\n\t\t\t\tValue = " + v; }
std::string actual_length(unsigned n) { return "\n\t\t\t\tActual Length = " + std::to_string(n); }
const std::string null_line = value("NULL");
const std::string exceeds = "\n\t\t\t\t*** Column Exceeds Data Area Boundary ***";

bytes_t text(const std::string& s) { return {s.begin(), s.end()}; }

// The columns the dump prints of `rec`, the only row of page 1 of a file
// whose table 0 has `cols`.
std::string dumped_columns(const std::vector<col>& cols, const bytes_t& rec) {
    vektest::scratch_dir dir;
    const std::string dat = dir.file("rows.dat");
    page_builder p1(1);
    p1.add(0, rec);
    write_file(dat, {page0(2, cols), p1});
    auto r = dump(dir, dat, {"-p", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string head = "Record Type = Table Data Record\n\n\t\t\t    Table Token = 0\n";
    const std::size_t at = r.text.find(head);
    const std::size_t end = r.text.rfind("\n\n\n\n");
    if (at == std::string::npos || end == std::string::npos || end < at) return "no row in:\n" + r.text;
    return r.text.substr(at + head.size(), end - at - head.size());
}

}  // namespace

TEST(DumpRowRules, RowsTheVerifierFaultsAreDumpedAsTheyLie) {
    const std::string si = "Small Integer", li = "Long Integer", vc = "Variable Length Character String";
    const std::string lvc = "Long Variable Length Character String", vg = "Variable Length Graphic String";
    struct Case {
        const char* name;
        std::vector<col> cols;
        bytes_t rec;
        std::string columns;
    } cases[] = {
        {"columns after a null indicator that lies past the fixed area are absent",
         // The fixed area ends after the first value; its null indicator
         // lies in the variable area.
         {{ct_smallint, 2, col_nullable}, {ct_integer, 4, col_nullable}, {ct_longvarchar, long_clen, col_nullable},
          {0x0777, 4, col_nullable}, {ct_varchar, 8, col_nullable}},
         data_record(0, {5, 0}, {0}),
         column(1, si) + value("5") + column(2, li) + null_line + column(3, lvc) +
             column(4, "Unsupported Data Type (1911)") + column(5, vc) + null_line},
        {"a null indicator other than 0 or 1 prints the value",
         {{ct_smallint, 2, col_nullable}, {ct_integer, 4, col_nullable}},
         data_record(0, {7, 0, 2, 0xF9, 0xFF, 0xFF, 0xFF, 0xFF}),
         column(1, si) + value("7") + column(2, li) + value("-7")},
        {"dates, times and timestamps out of range print their digits",
         {{ct_date, 4, col_not_nullable}, {ct_time, 3, col_not_nullable}, {ct_timestamp, 10, col_not_nullable}},
         data_record(0, {0x19, 0x97, 0x13, 0x45, 0x10, 0x60, 0x00, 0x20, 0x01, 0x02, 0x30, 0x25, 0x00, 0x00,
                         0x00, 0x00, 0x01}),
         column(1, "Gregorian Date") + value("13/45/1997") + column(2, "Time (24-Hour Clock)") +
             value("10:60:00  A.M.") + column(3, "Timestamp") + value("2001-02-30-25.00.00.000001")},
        {"variable data longer than its column allows is printed",
         {{ct_varchar, 3, col_not_nullable}}, data_record(0, cat({le16(4), le16(5)}), text("abcde")),
         column(1, vc) + actual_length(5) + value("abcde")},
        {"a null variable column is not judged by its place",
         {{ct_varchar, 3, col_nullable}, {ct_smallint, 2, col_not_nullable}},
         data_record(0, cat({le16(0), le16(900), {1}, {6, 0}})),
         column(1, vc) + actual_length(900) + null_line + column(2, si) + value("6")},
        {"long fields and graphic strings are stepped over, their indicators unread",
         // A long field descriptor of 19 bytes, then a variable graphic
         // string whose null indicator would lie past the record.
         {{ct_longvarchar, long_clen, col_nullable}, {ct_vargraphic, 10, col_nullable}},
         data_record(0, cat({le16(9), le16(19), {0}, le16(9), le16(0)})),
         column(1, lvc) + column(2, vg)},
        {"a null indicator past the record ends the row after the actual length",
         {{ct_varchar, 8, col_nullable}, {ct_smallint, 2, col_not_nullable}},
         data_record(0, cat({le16(4), le16(0)})),
         column(1, vc) + actual_length(0) + exceeds},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dumped_columns(c.cols, c.rec), c.columns);
    }
}
