// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dumpdtoa.hpp"

using vek::dtoa;

TEST(PackedDecimalText, Examples) {
    struct Case {
        int prec, scal;
        std::vector<std::uint8_t> bytes;
        const char* text;
    } cases[] = {
        {5, 2, {0x12, 0x34, 0x5C}, "+123.45"}, {5, 2, {0x12, 0x34, 0x5D}, "-123.45"},
        {3, 0, {0x12, 0x3C}, "+123."},         {3, 3, {0x12, 0x3F}, "+.123"},
        {3, 1, {0x12, 0x33}, "*12.3"},         {4, 1, {0x01, 0x23, 0x4C}, "+012.3"},
        {1, 0, {0x7D}, "-7."},                 {2, 0, {0x12, 0x0B}, "-12."},
        {5, 2, {0x12, 0x34, 0x5A}, "+123.45"}, {5, 2, {0x12, 0x34, 0x5E}, "+123.45"},
    };
    for (const auto& c : cases) {
        char out[40];
        dtoa(c.bytes.data(), out, std::int16_t(c.prec), std::int16_t(c.scal));
        EXPECT_STREQ(out, c.text);
    }
}

TEST(PackedDecimalText, NeverWritesPastPrecPlusThree) {
    // Bad nibbles and scales above the precision stay inside the buffer.
    for (int prec = 0; prec <= 31; ++prec) {
        for (int scal : {0, prec, prec + 1, 40, 255}) {
            // The digits and one sign nibble, rounded up to whole bytes: precision 4 and 5 both
            // take three, precision 0 takes one.
            std::vector<std::uint8_t> field(std::size_t((prec + 2) / 2), 0xFF);
            // Sign, digits, point and terminator fill prec + 3 bytes; the eight '#' after them
            // show an overrun.
            std::vector<char> out(std::size_t(prec + 3) + 8, '#');
            dtoa(field.data(), out.data(), std::int16_t(prec), std::int16_t(scal));
            EXPECT_EQ(std::strlen(out.data()), std::size_t(prec + 2));
            for (std::size_t i = std::size_t(prec + 3); i < out.size(); ++i) ASSERT_EQ(out[i], '#');
            EXPECT_EQ(std::count(out.begin(), out.begin() + prec + 2, '.'), 1);
        }
    }
}

TEST(ExponentForm, ThreeDigitExponent) {
    struct Case {
        double v;
        const char* text;
    } cases[] = {
        {1.5e3, "1.500000e+003"}, {-2.25e-7, "-2.250000e-007"}, {0.0, "0.000000e+000"},
        {1e300, "1.000000e+300"}, {6.02214076e23, "6.022141e+023"},
    };
    for (const auto& c : cases) {
        char out[32];
        EXPECT_EQ(vek::format_le(c.v, out, sizeof out), std::strlen(c.text));
        EXPECT_STREQ(out, c.text);
    }
    char small[5];
    // The result counts the characters stored, not the full length as snprintf would: five bytes
    // hold four and the terminator.
    EXPECT_EQ(vek::format_le(1.5e3, small, sizeof small), 4u);
    EXPECT_STREQ(small, "1.50");
}
