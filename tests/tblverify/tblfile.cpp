// SPDX-License-Identifier: Apache-2.0
#include "tblfile.hpp"


namespace tbltest {

using namespace vek;

namespace {

// Packs two decimal digits into one byte, tens in the high half, so 28 gives 0x28; `v` must lie in
// 0 to 99.
std::uint8_t bcd(int v) { return std::uint8_t((v / 10) << 4 | (v % 10)); }

}  // namespace

// The page number is the count before the append, so it equals the page's index; its low two bytes
// also go into the log sequence number.
page& data_file::add_page() {
    const std::uint32_t n = std::uint32_t(pages.size());
    const lsn_id lsn{{0x11, 0x22, std::uint8_t(n), std::uint8_t(n >> 8), 0x01, 0x00}};
    // The tail is written by finish().
    pages.emplace_back(pagebuild::page_head{n, token, ft_data, lsn, flag, signature}, pagebuild::free_space::counted,
                       false);
    return pages.back();
}

std::uint16_t data_file::add_record(std::uint32_t pagenum, const std::vector<std::uint8_t>& rec) {
    return pages.at(pagenum).add(rec);
}

// tdesc_rid0 is a constant, not taken from adding the description, so these four records must keep
// their order at the front of page 0.
void data_file::make_page0(const std::vector<column>& cols) {
    if (pages.empty()) add_page();
    add_record(0, pagebuild::dfh_record(0));
    add_record(0, pagebuild::fscr_record());
    add_record(0, pagebuild::tdir_record(1, 0, no_meta_index, {tdesc_rid0}));
    add_record(0, record(rt_user, description_body(cols)));
}

// Call it after the last record is added, since pages are created without their tail.
void data_file::finish() {
    for (auto& pg : pages) pagebuild::seal(pg, tail);
}

// The same column and seed give the same bytes; `seed` must not be negative, or the remainders
// below would be too.
value sample_value(const column& c, int seed) {
    const std::uint8_t s = std::uint8_t(seed);
    switch (c.type) {
        case ct_smallint: return {{std::uint8_t(0xFE - s), 0xFF}};
        case ct_integer: return {{s, 1, 2, 3}};
        case ct_decimal: {
            const int m = c.clen & 0xFF;
            std::vector<std::uint8_t> b(std::size_t(decimal_bytes(m)), 0x12);
            // The last byte holds a digit and the plus sign 0xC.
            b.back() = 0x3C;
            return {b};
        }
        // 1.5 as a little-endian double.
        case ct_float: return {{0, 0, 0, 0, 0, 0, 0xF8, 0x3F}};
        case ct_char: case ct_graphic: return {std::vector<std::uint8_t>(std::size_t(c.clen), 'a' + seed % 26)};
        case ct_varchar: case ct_vargraphic:
            return {std::vector<std::uint8_t>(std::size_t(3 + seed % 5), 'v')};
        case ct_longvarchar: case ct_longvargraphic: return {std::vector<std::uint8_t>(20, 0x4C)};
        // Days stay within 1 to 28; seed 30 gives day 3.
        case ct_date: return {{0x19, 0x92, 0x07, bcd(1 + seed % 28)}};
        case ct_time: return {{0x23, 0x59, bcd(seed % 60)}};
        // A leap day with hour 24, which the timestamp rules accept even with nonzero minutes.
        case ct_timestamp: return {{0x20, 0x00, 0x02, 0x29, 0x24, 0x30, 0x00, 0x12, 0x34, 0x56}};
        default: return {};
    }
}

std::vector<column> every_type_columns() {
    return {
        {ct_smallint, 2, col_nullable},     {ct_integer, 4, col_not_nullable}, decimal(9, 2),
        {ct_float, 8},                      {ct_char, 5},                      {ct_varchar, 10},
        {ct_longvarchar, 32700},            {ct_date, 4},                      {ct_time, 3},
        {ct_timestamp, 10},                 {ct_graphic, 4},                   {ct_vargraphic, 12},
        {ct_longvargraphic, 32700, col_not_nullable},
    };
}

}  // namespace tbltest
