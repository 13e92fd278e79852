// SPDX-License-Identifier: Apache-2.0
// The two text forms of a column value on stored bytes: the plain form of
// exports and the generator's manifest of values, and the form the vertical
// lost row layout prints a key value in.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "format/valuetext.hpp"

namespace {

using namespace vek;

col_desc desc(std::uint16_t type, std::int16_t clen) {
    col_desc d{type, {}, col_nullable};
    d.length.set_clen(clen);
    return d;
}

col_desc decimal(std::uint8_t m, std::uint8_t n) {
    col_desc d{ct_decimal, {}, col_nullable};
    d.length.set_dlen(m, n);
    return d;
}

std::vector<std::uint8_t> double_bytes(double x) {
    std::vector<std::uint8_t> b(8);
    std::memcpy(b.data(), &x, 8);
    return b;
}

// -999...9.9 in 31 digits: fifteen bytes of nines, then a nine and the sign D.
std::vector<std::uint8_t> widest_negative_decimal() {
    std::vector<std::uint8_t> b(16, 0x99);
    b[15] = 0x9D;
    return b;
}

std::vector<std::uint8_t> text_bytes(const std::string& s) { return {s.begin(), s.end()}; }

struct text_case {
    const char* what;
    col_desc c;
    std::vector<std::uint8_t> bytes;
    std::string plain, vertical;
};

TEST(ValueText, BothFormsOfStoredValues) {
    const text_case cases[] = {
        {"small integer", desc(ct_smallint, 2), {0xFE, 0xFF}, "-2", "-2"},
        {"integer min", desc(ct_integer, 4), {0x00, 0x00, 0x00, 0x80}, "-2147483648", "-2147483648"},
        {"integer max", desc(ct_integer, 4), {0xFF, 0xFF, 0xFF, 0x7F}, "2147483647", "2147483647"},
        {"float 1.5", desc(ct_float, 8), double_bytes(1.5), "1.5", "1.500000e+000"},
        {"float -2e-07", desc(ct_float, 8), double_bytes(-2e-07), "-2e-07", "-2.000000e-007"},
        // The plain form is the shortest text that reads back as the same
        // double, not the 17 digits of its exact value.
        {"float 0.1", desc(ct_float, 8), double_bytes(0.1), "0.1", "1.000000e-001"},
        {"decimal 5,2", decimal(5, 2), {0x12, 0x34, 0x5C}, "123.45", "+123.45"},
        {"decimal 5,2 negative", decimal(5, 2), {0x12, 0x34, 0x5D}, "-123.45", "-123.45"},
        {"decimal 5,2 sign F", decimal(5, 2), {0x12, 0x34, 0x5F}, "123.45", "+123.45"},
        {"decimal 5,2 sign B", decimal(5, 2), {0x12, 0x34, 0x5B}, "-123.45", "-123.45"},
        // An even precision: the spare nibble lies after the digits, before the sign.
        {"decimal 4,2", decimal(4, 2), {0x12, 0x34, 0x0C}, "12.34", "+12.34"},
        {"decimal 4,2 below one", decimal(4, 2), {0x00, 0x05, 0x0D}, "-0.05", "-00.05"},
        {"decimal scale 0", decimal(5, 0), {0x00, 0x00, 0x7C}, "7", "+00007."},
        {"decimal scale = precision", decimal(3, 3), {0x12, 0x3F}, "0.123", "+.123"},
        {"decimal zero", decimal(5, 2), {0x00, 0x00, 0x0C}, "0.00", "+000.00"},
        {"decimal zero scale 0", decimal(1, 0), {0x0C}, "0", "+0."},
        // A negative zero keeps its stored sign in both forms.
        {"decimal negative zero", decimal(5, 2), {0x00, 0x00, 0x0D}, "-0.00", "-000.00"},
        // The widest decimal: 31 digits in 16 bytes.
        {"decimal 31,1", decimal(31, 1), widest_negative_decimal(), "-999999999999999999999999999999.9",
         "-999999999999999999999999999999.9"},
        {"date", desc(ct_date, 4), {0x19, 0x92, 0x07, 0x04}, "1992-07-04", "07/04/1992"},
        {"time hour 0", desc(ct_time, 3), {0x00, 0x15, 0x00}, "00:15:00", "12:15:00  A.M."},
        {"time noon", desc(ct_time, 3), {0x12, 0x00, 0x00}, "12:00:00", "12:00:00  P.M."},
        {"time hour 24", desc(ct_time, 3), {0x24, 0x00, 0x00}, "24:00:00", "12:00:00  A.M."},
        {"time afternoon", desc(ct_time, 3), {0x13, 0x05, 0x09}, "13:05:09", "01:05:09  P.M."},
        {"time before noon", desc(ct_time, 3), {0x11, 0x59, 0x59}, "11:59:59", "11:59:59  A.M."},
        {"timestamp", desc(ct_timestamp, 10), {0x19, 0x92, 0x07, 0x04, 0x13, 0x05, 0x09, 0x00, 0x01, 0x23},
         "1992-07-04 13:05:09.000123", "1992-07-04-13.05.09.000123"},
        {"char with blanks", desc(ct_char, 8), text_bytes("AB 1    "), "AB 1    ", "AB 1    "},
        {"varchar", desc(ct_varchar, 40), text_bytes("Anna Weber"), "Anna Weber", "Anna Weber"},
        {"empty varchar", desc(ct_varchar, 40), {}, "", ""},
        // Nothing of a character value is changed: escaping is the writer's business.
        {"varchar with a tab", desc(ct_varchar, 40), text_bytes("a\tb\\"), "a\tb\\", "a\tb\\"},
        {"graphic", desc(ct_graphic, 4), {0x82, 0xA0, 0x0F, 0x40}, "82A00F40", key_text_graphic},
        {"vargraphic", desc(ct_vargraphic, 20), {0x82, 0xE0}, "82E0", key_text_vargraphic},
        // A long string's row holds only a descriptor: no text form.
        {"long varchar", desc(ct_longvarchar, long_clen), std::vector<std::uint8_t>(20, 0x41), "", ""},
        // Too few bytes for the type: no text rather than a read past them.
        {"integer short", desc(ct_integer, 4), {0x01, 0x02, 0x03}, "", ""},
        {"timestamp short", desc(ct_timestamp, 10), {0x19, 0x92, 0x07, 0x04, 0x13, 0x05, 0x09, 0x00, 0x01}, "", ""},
        {"decimal short", decimal(5, 2), {0x12, 0x34}, "", ""},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        EXPECT_EQ(value_plain_text(t.c, t.bytes), t.plain);
        EXPECT_EQ(vertical_key_text(t.c, false, t.bytes), t.vertical);
    }
}

TEST(ValueText, VerticalTextOfNullAndGraphicParts) {
    // A null value prints NULL; a graphic part prints its note, null or not.
    const std::vector<std::uint8_t> none;
    EXPECT_EQ(vertical_key_text(desc(ct_integer, 4), true, none), "NULL");
    EXPECT_EQ(vertical_key_text(desc(ct_varchar, 40), true, none), "NULL");
    EXPECT_EQ(vertical_key_text(decimal(5, 2), true, none), "NULL");
    EXPECT_EQ(vertical_key_text(desc(ct_graphic, 6), true, none), "GRAPHIC Data !!!");
    EXPECT_EQ(vertical_key_text(desc(ct_vargraphic, 20), true, none), "VARGRAPHIC Data !!!");
    EXPECT_EQ(vertical_key_text(desc(ct_graphic, 2), false, std::vector<std::uint8_t>{0x82, 0xA0}),
              "GRAPHIC Data !!!");
}

TEST(ValueText, ReportTimeSeparatorAndHex) {
    // The horizontal layout puts one blank before A.M./P.M., the vertical two.
    const std::uint8_t t[] = {0x00, 0x00, 0x01};
    EXPECT_EQ(report_time_text(t, " "), "12:00:01 A.M.");
    EXPECT_EQ(report_time_text(t, "  "), "12:00:01  A.M.");
    std::string hex = "x";
    append_hex(hex, std::vector<std::uint8_t>{0x00, 0xAB, 0x7F, 0xFF});
    EXPECT_EQ(hex, "x00AB7FFF");
}

}  // namespace
