// SPDX-License-Identifier: Apache-2.0
// The page dump lines that the inspector's and the verifiers' reports show:
// lines known from both reports, the bytes shown as themselves, a last odd
// byte, lines without bytes, offsets of four and five digits, and how a
// whole page is split into lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "format/dumpline.hpp"

namespace {

// A line from its two columns, each filled with blanks to its width.
std::string line(std::string hex, std::string chars) {
    hex.resize(55, ' ');
    chars.resize(18, ' ');
    return "\n" + hex + "  *" + chars;
}

std::string header_line(vek::cbytes pg, std::size_t boff) {
    std::string out;
    vek::append_dump_header_line(out, pg, boff);
    return out;
}

std::string data_line(vek::cbytes pg, std::size_t boff, std::size_t doff) {
    std::string out;
    vek::append_dump_data_line(out, pg, boff, doff);
    return out;
}

// A page as the tests of both programs build it: an emptied page's header
// (the inspector's report), letters at the start of the data area and a
// digit near the end (the verifiers' report).
std::vector<std::uint8_t> sample_page() {
    std::vector<std::uint8_t> pg(vek::page_size, 0);
    const std::uint8_t head[16] = {0x32, 0x00, 0xC8, 0x0F, 0, 0, 0, 0, 0x00, 0x01, 0, 0, 0, 0, 0x01, 0x00};
    std::memcpy(pg.data(), head, sizeof head);
    pg[48] = 0x20;
    pg[49] = 0x7B;
    std::memcpy(pg.data() + 50, "ABCDEFGHIJKLMNOP", 16);
    std::memcpy(pg.data() + 4074, "IJKLMNOP", 8);
    pg[4094] = '9';
    return pg;
}

TEST(DumpLines, LinesKnownFromBothReportsAreReproduced) {
    const auto pg = sample_page();
    // The first header line: byte offset only.
    EXPECT_EQ(header_line(pg, 0),
              "\n  000       *3200 C80F 0000 0000 0001 0000 0000 0100*    *2...............* ");
    // The last header line holds the two bytes before the data area.
    EXPECT_EQ(header_line(pg, 48),
              "\n  030       *207B*                                       *..*               ");
    // The first data line: byte offset, then offset in the data area.
    EXPECT_EQ(data_line(pg, 50, 0),
              "\n  032  000  *4142 4344 4546 4748 494A 4B4C 4D4E 4F50*    *ABCDEFGHIJKLMNOP* ");
    // The last data line holds the 14 bytes up to the end of the page.
    EXPECT_EQ(data_line(pg, 4082, 4032),
              "\n  FF2  FC0  *0000 0000 0000 0000 0000 0000 3900*         *............9.*   ");
    EXPECT_EQ(data_line(pg, 4066, 4016),
              "\n  FE2  FB0  *0000 0000 0000 0000 494A 4B4C 4D4E 4F50*    *........IJKLMNOP* ");
}

TEST(DumpLines, OnlyLettersAndDigitsAreShownAsThemselves) {
    std::vector<std::uint8_t> pg(vek::page_size, 0);
    const std::uint8_t bytes[16] = {'/', '0', '9', ':', '@', 'A', 'Z', '[', '`', 'a', 'z', '{', ' ', 0x7F, 0x80, 0xC1};
    std::memcpy(pg.data() + 50, bytes, sizeof bytes);
    EXPECT_EQ(data_line(pg, 50, 0), line("  032  000  *2F30 393A 4041 5A5B 6061 7A7B 207F 80C1*", ".09..AZ..az.....*"));
}

struct edge_case {
    const char* name;
    std::size_t size;  // bytes of the span
    bool data;         // a data line, else a header line
    std::size_t boff, doff;
    std::string expected;
};

void PrintTo(const edge_case& c, std::ostream* os) { *os << c.name; }

class DumpLineEdges : public testing::TestWithParam<edge_case> {};

TEST_P(DumpLineEdges, LineIsLaidOutAsItsColumnsAllow) {
    const auto& c = GetParam();
    std::vector<std::uint8_t> pg(c.size);
    for (std::size_t i = 0; i < pg.size(); ++i) pg[i] = std::uint8_t(0x41 + i % 16);  // 'A' to 'P'
    const std::string out = c.data ? data_line(pg, c.boff, c.doff) : header_line(pg, c.boff);
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(out.size(), vek::dump_line_length);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DumpLineEdges,
    testing::Values(
        // A last odd byte stands alone as a group of two digits.
        edge_case{"odd_count_in_header", 4096, false, 35, 0,
                  line("  023       *4445 4647 4849 4A4B 4C4D 4E4F 5041 42*", "DEFGHIJKLMNOPAB*")},
        edge_case{"one_byte_in_header", 4096, false, 49, 0, line("  031       *42*", "B*")},
        edge_case{"odd_count_at_end_of_span", 4089, true, 4082, 4032,
                  line("  FF2  FC0  *4344 4546 4748 49*", "CDEFGHI*")},
        // No byte left in the line's area: both columns empty.
        edge_case{"header_line_at_data_area", 4096, false, 50, 0, line("  032       *", "*")},
        edge_case{"header_line_past_data_area", 4096, false, 64, 0, line("  040       *", "*")},
        edge_case{"data_line_at_end_of_span", 4096, true, 4096, 4046, line("  1000  FCE  *", "*")},
        // Offsets past 0xFFF take the digits they need; four fill the hex
        // column exactly, five push its end out of the line.
        edge_case{"four_digit_offsets", 8192, true, 0x1032, 0x1000,
                  line("  1032  1000  *4344 4546 4748 494A 4B4C 4D4E 4F50 4142*", "CDEFGHIJKLMNOPAB*")},
        edge_case{"five_digit_offsets", 0x10042, true, 0x10032, 0x10000,
                  line("  10032  10000  *4344 4546 4748 494A 4B4C 4D4E 4F50 414", "CDEFGHIJKLMNOPAB*")}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(DumpLines, PageDumpIsFourHeaderLinesThenTheDataArea) {
    const auto pg = sample_page();
    std::string dump;
    vek::append_page_dump(dump, pg);
    ASSERT_EQ(dump.size(), 257 * vek::dump_line_length);

    std::string expected;
    for (std::size_t boff : {0, 16, 32, 48}) expected += header_line(pg, boff);
    for (std::size_t boff = 50; boff < 4096; boff += 16) expected += data_line(pg, boff, boff - 50);
    EXPECT_EQ(dump, expected);
    // Each line opens with its offsets.
    for (std::size_t k = 0; k < 257; ++k) {
        char want[32];
        if (k < 4)
            std::snprintf(want, sizeof want, "\n  %03zX       *", 16 * k);
        else
            std::snprintf(want, sizeof want, "\n  %03zX  %03zX  *", 50 + 16 * (k - 4), 16 * (k - 4));
        EXPECT_EQ(dump.substr(k * vek::dump_line_length, std::strlen(want)), want) << k;
    }
}

}  // namespace
