// SPDX-License-Identifier: Apache-2.0
// The number texts of the record dump: a floating point value is printed as
// "%e" prints it, with at least three exponent digits, and a packed decimal
// as its sign, its digit nibbles as they lie and the point its scale puts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dumpdtoa.hpp"

namespace {

// "%.6e" with a two-digit exponent widened to three.
std::string exponent_form(double v) {
    char t[64];
    std::snprintf(t, sizeof t, "%.6e", v);
    std::string s = t;
    const std::size_t e = s.find('e');
    if (e != std::string::npos && s.size() - e - 2 < 3) s.insert(e + 2, 3 - (s.size() - e - 2), '0');
    return s;
}

std::string format_le(double v) {
    char out[64];
    const std::size_t n = vek::format_le(v, out, sizeof out);
    EXPECT_EQ(n, std::strlen(out));
    return out;
}

TEST(DumpNumbers, FloatingPointIsPrintedAsPrintfRoundsIt) {
    std::vector<double> values = {0.0,
                                  -0.0,
                                  1.0,
                                  -1.0,
                                  0.1,
                                  1.0000005,   // halfway cases as written, not as stored
                                  2.5e-7,
                                  9.9999995e9,
                                  9.9999996e99,
                                  1e100,
                                  123456789012345680.0,
                                  std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::lowest(),
                                  std::numeric_limits<double>::min(),
                                  std::numeric_limits<double>::denorm_min(),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN(),
                                  -std::numeric_limits<double>::quiet_NaN()};
    for (int e = -320; e <= 308; ++e) values.push_back(std::pow(10.0, e));
    std::mt19937_64 rng(7);
    for (int i = 0; i < 200000; ++i) {
        const std::uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        values.push_back(v);                                            // any bit pattern
        values.push_back(double(std::int64_t(bits % 2000000001) - 1000000000) / 1000.0);  // prices
        values.push_back(double(bits % 100000) / 8.0 + 0.0625);         // exact binary fractions
    }
    for (const double v : values) ASSERT_EQ(format_le(v), exponent_form(v)) << std::hexfloat << v;
}

TEST(DumpNumbers, FloatingPointTextIsCutAtTheRoomGiven) {
    char out[8];
    EXPECT_EQ(vek::format_le(-1.25e-300, out, sizeof out), 7u);
    EXPECT_STREQ(out, "-1.2500");
    EXPECT_EQ(vek::format_le(1.0, out, 0), 0u);
}

// The decimal as its nibbles read one by one give it.
std::string nibble_by_nibble(const std::vector<std::uint8_t>& field, int prec, int scal) {
    const char* digits = "0123456789ABCDEF";
    const int sign = field[std::size_t((prec + 2) / 2 - 1)] & 0x0F;
    std::string s(1, (sign == 0xB || sign == 0xD) ? '-' : (sign >= 0xA ? '+' : '*'));
    const int point = (scal >= 0 && scal <= prec) ? prec - scal : prec;
    for (int k = 0; k < prec; ++k) {
        if (k == point) s += '.';
        const std::uint8_t byte = field[std::size_t(k / 2)];
        s += digits[k % 2 == 0 ? byte >> 4 : byte & 0x0F];
    }
    if (point == prec) s += '.';
    return s;
}

TEST(DumpNumbers, PackedDecimalOfEveryPrecisionAndScale) {
    std::mt19937 rng(11);
    for (int prec = 0; prec <= 255; ++prec) {
        for (int scal : {-1, 0, 1, prec / 2, prec - 1, prec, prec + 1, 255}) {
            std::vector<std::uint8_t> field(std::size_t((prec + 2) / 2));
            for (auto& byte : field) byte = std::uint8_t(rng());
            std::vector<char> out(std::size_t(prec) + 3 + 4, '#');
            vek::dtoa(field.data(), out.data(), std::int16_t(prec), std::int16_t(scal));
            ASSERT_EQ(std::string(out.data()), nibble_by_nibble(field, prec, scal)) << prec << "," << scal;
            for (std::size_t i = std::size_t(prec) + 3; i < out.size(); ++i) ASSERT_EQ(out[i], '#');
        }
    }
}

}  // namespace
