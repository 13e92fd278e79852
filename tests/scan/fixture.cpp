// SPDX-License-Identifier: Apache-2.0
#include "scan/fixture.hpp"

#include <algorithm>
#include <cctype>

namespace scanfix {

namespace {

// Every record's body is letters that follow its block offset.
bytes_t letters(std::uint8_t type, std::uint16_t len, std::uint16_t at) { return filler_record(type, len, 'A', at); }

}  // namespace

// Records go in from the end of the block downwards and take slots in the order of the add calls,
// so that order must stay: on page 0 the tests address slots 0 to 3 by number and the records at
// 3988, 2984, 2908 and 2876 by offset.
vek::page clean_page(std::uint32_t n, std::uint32_t page_count, std::uint16_t token) {
    // The page number goes into two bytes, so page 500 gets 0xF4 and 0x01; the constant bytes keep
    // the value from being all zeros, which the inspector reports as an uninitialized page.
    const vek::lsn_id lsn{{0x11, 0x22, std::uint8_t(n), std::uint8_t(n >> 8), 0x05, 0x00}};
    data_page pg({n, token, vek::ft_data, lsn}, free_space::gap);

    if (n == 0) {
        pg.add(dfh_record(page_count));
        std::vector<std::uint16_t> free(vek::fscr_interval, 3894);
        // Page 0's own entry: 2876, the offset of its lowest record, less four two-byte slots.
        free[0] = 2868;
        pg.add(fscr_record(free));
        // One table, no meta index, its description in slot 3.
        pg.add(tdir_record(1, 0, vek::no_meta_index, {vek::tdesc_rid0}));
        std::vector<column> cols;
        for (std::uint16_t c = 0; c < 3; ++c) cols.push_back({0x1F4, 4, 0, std::uint16_t(4 * c)});
        pg.add(tdesc_record(0, cols));
        set_u16(pg, o_max_rec_sz, 2860);
        return pg;
    }

    // Added before the user records so that it lands in slot 0.
    if (vek::is_fscr_page(n)) pg.add(fscr_record(std::vector<std::uint16_t>(vek::fscr_interval, 3000)));
    for (int r = 0; r < records_per_page; ++r) pg.add(letters(vek::rt_user, record_length, pg.low - record_length));
    // A pointer record: the row moved to page 2 (or the last page), slot 0.
    if (n == 1) pg.add(pointer_record(std::min<std::uint32_t>(2, page_count - 1), 0));
    // Done last, since each record added above lowers the free space.
    set_u16(pg, o_max_rec_sz, std::uint16_t(get_u16(pg, o_tot_free_sp) - 6));
    return pg;
}

datafile clean_file(std::uint32_t n, std::uint16_t token) {
    datafile f;
    for (std::uint32_t i = 0; i < n; ++i) f.pages.push_back(clean_page(i, n, token));
    return f;
}

std::string title(const std::string& datfile) {
    // "%30s" of "Data File =": 19 spaces of padding.
    return "\n\n\n\n" + std::string(19, ' ') + "Data File = " + datfile + "\n";
}

std::string dump_line(const std::uint8_t* pg, int boff, int doff) {
    static const char digits[] = "0123456789ABCDEF";
    auto hex3 = [](int v) {
        std::string s;
        for (int shift = 8; shift >= 0; shift -= 4) s += digits[(v >> shift) & 0xF];
        return s;
    };
    // Header lines stop at byte 50 and data lines at 4096, so the header line at 48 holds 2 bytes
    // and the last data line, at 4082, holds 14.
    const int end = std::min(boff + 16, doff < 0 ? 50 : 4096);
    std::string left = "  " + hex3(boff) + (doff < 0 ? std::string("       *") : "  " + hex3(doff) + "  *");
    std::string right;
    for (int i = boff; i < end; i += 2) {
        for (int b : {pg[i], pg[i + 1]}) {
            left += digits[b >> 4];
            left += digits[b & 0xF];
        }
        left += ' ';
    }
    left.back() = '*';
    // The 0x80 test keeps the locale from letting high bytes through as letters.
    for (int i = boff; i < end; ++i) right += std::isalnum(pg[i]) && pg[i] < 0x80 ? char(pg[i]) : '.';
    right += '*';
    left.resize(55, ' ');
    right.resize(18, ' ');
    return "\n" + left + "  *" + right;
}

std::string page_dump(std::uint32_t pnum, const std::uint8_t* pg) {
    std::string s = "\n\n\nError in page " + std::to_string(pnum) + ": \n";
    for (int b = 0; b < 50; b += 16) s += dump_line(pg, b, -1);
    for (int b = 50; b <= 4096; b += 16) s += dump_line(pg, b, b - 50);
    return s + "\n";
}

}  // namespace scanfix
