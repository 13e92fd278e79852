// SPDX-License-Identifier: Apache-2.0
// The hexadecimal page dump that the inspector's and the verifiers' reports
// show under a faulty page: 16 bytes to a line, as hexadecimal digits in
// groups of two bytes, then the same bytes as characters.
//
// A line is 77 characters, its leading newline included:
//
//   "\n" <hex column: 55 characters> "  *" <character column: 18 characters>
//
//   "\n  000       *3200 C80F 0000 0000 0001 0000 0000 0100*  " "  *2...............* "
//   "\n  030       *0000*                                       *..*               "
//   "\n  032  000  *4142 4344 4546 4748 494A 4B4C 4D4E 4F50*  " "  *ABCDEFGHIJKLMNOP* "
//
// The hex column opens with the line's byte offset in the page and, on a data
// line, its offset from the start of the data area, each in at least three
// hexadecimal digits (more when the value needs them); a star, the groups
// separated by blanks, a star after the last group; it is filled with blanks
// or cut at 55 characters. The character column shows letters and digits as
// themselves and every other byte as '.', then a star.
//
// Header lines show the bytes before the data area (0 to 49: lines at 0, 16,
// 32 and 48, the last of two bytes); data lines show the bytes from 50 to
// the end of the page (lines at 50, 66, ... 4082, the last of 14 bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "format/page.hpp"

namespace vek {

inline constexpr std::size_t dump_line_bytes = 16;
inline constexpr std::size_t dump_line_length = 77;         // with its leading newline
inline constexpr std::size_t dump_header_end = page_begoff;  // header lines stop before byte 50
inline constexpr std::size_t dump_page_lines = (dump_header_end + dump_line_bytes - 1) / dump_line_bytes +
                                               (page_size - dump_header_end + dump_line_bytes - 1) / dump_line_bytes;
static_assert(dump_page_lines == 257);

namespace dump_detail {

inline constexpr std::size_t hex_width = 55;   // the hex column
inline constexpr std::size_t char_start = 59;  // after "\n", the hex column and "  *"
inline constexpr std::size_t char_width = 18;  // the character column
static_assert(char_start + char_width == dump_line_length);
inline constexpr char digits[] = "0123456789ABCDEF";

constexpr bool shown_as_itself(std::uint8_t b) {
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
}

// The hex column as it is written: every character counts, those past the
// 55th are left out.
struct hex_column {
    char* at;  // the column's first character
    std::size_t n = 0;

    void put(char c) {
        if (n < hex_width) at[n] = c;
        ++n;
    }
    // The offset `v` in at least three hexadecimal digits.
    void put_offset(std::uint64_t v) {
        int len = 3;
        while (len < 16 && (v >> (4 * len)) != 0) ++len;
        for (int i = len - 1; i >= 0; --i) put(digits[(v >> (4 * i)) & 0x0F]);
    }
    void put_byte(std::uint8_t b) {
        put(digits[b >> 4]);
        put(digits[b & 0x0F]);
    }
    // Replaces the last character written (the blank after the last group).
    void replace_last(char c) {
        if (n - 1 < hex_width) at[n - 1] = c;
    }
};

// The line of the bytes [boff, boff + 16) cut at `end`; `doff` is shown on a
// data line only.
inline void append_line(std::string& out, cbytes pg, std::size_t boff, std::size_t end, bool data_line,
                        std::size_t doff) {
    char line[dump_line_length];
    for (char& c : line) c = ' ';
    line[0] = '\n';
    hex_column hex{line + 1};
    hex.put(' ');
    hex.put(' ');
    hex.put_offset(boff);
    if (data_line) {
        hex.put(' ');
        hex.put(' ');
        hex.put_offset(doff);
        hex.put(' ');
        hex.put(' ');
    } else {
        for (int i = 0; i < 7; ++i) hex.put(' ');
    }
    hex.put('*');

    const std::size_t stop = boff < end ? (end - boff > dump_line_bytes ? boff + dump_line_bytes : end) : boff;
    // Two bytes to a group, as they lie; a last odd byte stands alone.
    for (std::size_t i = boff; i < stop; ++i) {
        hex.put_byte(pg[i]);
        if ((i - boff) % 2 == 1 || i + 1 == stop) hex.put(' ');
    }
    if (stop > boff) hex.replace_last('*');

    line[char_start - 1] = '*';
    std::size_t c = char_start;
    for (std::size_t i = boff; i < stop; ++i) line[c++] = shown_as_itself(pg[i]) ? char(pg[i]) : '.';
    line[c] = '*';
    out.append(line, dump_line_length);
}

}  // namespace dump_detail

// Appends the header line of the bytes of `pg` from `boff`: at most 16, none
// at or past byte 50.
inline void append_dump_header_line(std::string& out, cbytes pg, std::size_t boff) {
    const std::size_t end = pg.size() < dump_header_end ? pg.size() : dump_header_end;
    dump_detail::append_line(out, pg, boff, end, false, 0);
}

// Appends the data line of the bytes of `pg` from `boff`, at most 16, none
// past its end; `doff` is the line's offset in the data area (boff - 50 in a
// page dump).
inline void append_dump_data_line(std::string& out, cbytes pg, std::size_t boff, std::size_t doff) {
    dump_detail::append_line(out, pg, boff, pg.size(), true, doff);
}

// Appends the whole dump of a page: its 4 header lines, then its 253 data lines.
inline void append_page_dump(std::string& out, cbytes pg) {
    out.reserve(out.size() + dump_page_lines * dump_line_length);
    for (std::size_t boff = 0; boff < dump_header_end; boff += dump_line_bytes) append_dump_header_line(out, pg, boff);
    for (std::size_t boff = dump_header_end; boff < pg.size(); boff += dump_line_bytes)
        append_dump_data_line(out, pg, boff, boff - dump_header_end);
}

}  // namespace vek
