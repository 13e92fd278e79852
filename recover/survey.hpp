// SPDX-License-Identifier: Apache-2.0
// The page survey: one pass over a data file that reads each page's header,
// tail, data page header and slot directory (never a record's columns), and
// gives the facts `vekrecover info` shows and the state of every page for the
// page map.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "format/bytes.hpp"

namespace vekrecover {

// The state of a page in the map; a page in several states shows the first
// in this order.
enum class page_state : std::uint8_t {
    listed,        // named in the damaged-page list
    partial,       // the partial last page of a file that does not end on a page boundary
    header_wrong,  // a page header field is wrong
    tail_torn,     // the tail's copy of the log sequence number differs, or the checksum is wrong
    layout_bad,    // the data page header or the slot directory lies out of bounds
    control,       // page 0 and every 500th page: control records
    empty,         // no record
    sound,
};
inline constexpr std::size_t state_count = 8;

// The map's character and a few words for each state, in the legend's order.
struct state_legend {
    page_state state;
    char symbol;
    const char* words;
};
std::span<const state_legend> legend();

// The legend entry of one state.
const state_legend& legend_of(page_state s);

struct survey {
    bool opened = false;          // the file could be opened and read
    std::string error;            // why not, or why the pass stopped early
    std::uint64_t file_size = 0;
    std::uint64_t whole_pages = 0;
    std::uint32_t partial_bytes = 0;  // bytes of a partial last page (0: ends on a page boundary)
    std::map<std::uint16_t, std::uint64_t> tokens;      // file token in the page headers -> pages
    std::map<std::uint16_t, std::uint64_t> revisions;   // revision number -> pages
    std::uint64_t lsn_tails = 0, checksum_tails = 0;    // pages with each tail form
    std::map<std::uint32_t, std::uint64_t> signatures;  // signature of pages with flag 0x02 -> pages
    std::uint64_t rows = 0;        // records reached from home slots (a moved row counts once)
    std::uint64_t free_space = 0;  // tot_free_sp summed over the data pages
    std::vector<page_state> states;  // one per page, the partial last page included

    // Pages of the damaged-page list past the file's end (not in `states`).
    std::uint64_t listed_outside = 0;
    // Why pages are wrong: the first fault each test found, in words
    // ("header: page number not the page's place") -> pages. Listed pages
    // are counted here too when their contents are wrong.
    std::map<std::string, std::uint64_t> faults;
};

// What the survey checks the pages against, and how it reads.
struct survey_request {
    std::optional<std::uint16_t> token;      // the file token the name gives; none: not checked
    std::optional<std::uint32_t> signature;  // the database's signature; none: not checked
    std::span<const std::uint32_t> listed;   // the pages of the damaged-page list
    std::uint32_t run_pages = 64;            // pages a read brings in (1 to 1024)
    // Called with the pages done and the pages in the file every 16,384
    // pages and at the end, for a progress line on a terminal; may be empty.
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

// Surveys `datfile`; `token` is the file token its name gives, `listed` the
// pages of its damaged-page list. Reads in large runs; memory is one byte a
// page plus the read buffer.
survey survey_data_file(const std::string& datfile, std::uint16_t token, std::span<const std::uint32_t> listed);
survey survey_data_file(const std::string& datfile, const survey_request& request);

// The file token a data file's name gives: the five digits of SQLnnnnn.DAT
// (any case, in any directory), when they are a token (0 to 65535).
std::optional<std::uint16_t> token_of_name(const std::string& datfile);

// The state of one whole page at place `number` of its file, from its
// header, tail, data page header and slot directory (the damaged-page list
// and the partial last page are the file's business, not the page's).
page_state page_state_of(vek::cbytes pg, std::uint64_t number, std::optional<std::uint16_t> token,
                         std::optional<std::uint32_t> signature = std::nullopt);

// Pages in each state, by the state's value.
std::array<std::uint64_t, state_count> count_states(const std::vector<page_state>& states);

// The text map: one character a page, 50 to a line, the first page number at
// the left, then the legend.
std::string text_map(const std::vector<page_state>& states);

// The same map as a picture: an SVG or an HTML file by the name's extension;
// false with `error` set when it cannot be written.
bool write_map_picture(const std::string& path, const std::vector<page_state>& states, std::string& error);
// The same with a title over the map (the data file's name, say).
bool write_map_picture(const std::string& path, const std::vector<page_state>& states, const std::string& title,
                       std::string& error);

// --- the picture's layout ------------------------------------------------------
//
// Pages stand 50 to a line as in the text map, in cells of `cell` pixels, with
// a wider gap after every ten. A run of at least `band_min_lines` full lines
// alike (every page in one state, but for control pages at their places) is
// drawn as one band of that state, with rounded ends and a little room above
// and below, so that a large table stays a picture of a few lines: a million
// sound pages are one band.

struct map_line {
    std::uint64_t first = 0;  // first page it shows
    std::uint64_t pages = 0;  // pages it shows
    bool band = false;        // a band of whole lines alike
    page_state state = page_state::sound;  // a band's state
    std::uint64_t controls = 0;            // a band's control pages (drawn in the band's color)
    std::uint32_t y = 0;                   // top of the line in the picture
};

struct map_layout {
    static constexpr std::uint32_t per_line = 50, group = 10;
    static constexpr std::uint32_t cell = 12, box = 10, group_gap = 4, band_min_lines = 3, band_gap = 3;
    std::uint32_t width = 0, height = 0;
    std::uint32_t grid_left = 0, grid_top = 0;  // where the first line's first cell begins
    std::uint32_t legend_top = 0;               // the legend's first entry
    std::vector<map_line> lines;

    // Left edge of the cell of the page at place `column` (0 to 49) of a line.
    std::uint32_t cell_x(std::uint32_t column) const { return grid_left + column * cell + column / group * group_gap; }
    // The right end of the grid.
    std::uint32_t grid_right() const { return cell_x(per_line - 1) + box; }
    // The line that shows page `n` (lines.size() when none does).
    std::size_t line_of(std::uint64_t n) const;
    // The centre of the spot that shows page `n` (its cell, or its place in
    // its band); false when no line shows it. A band is drawn in its state
    // all through: the control pages it counts have no spot of their own.
    bool centre_of(std::uint64_t n, std::uint32_t& x, std::uint32_t& y) const;
    // The centre of the legend's colour box for `s`.
    void legend_box_centre(page_state s, std::uint32_t& x, std::uint32_t& y) const;
};

// The layout of the picture of `states` under the heading for `title`.
map_layout lay_out_map(const std::vector<page_state>& states, const std::string& title = "");

// The colour of each state in the picture, as "#rrggbb".
const char* state_colour(page_state s);

// The picture as text (what write_map_picture writes): `html` for the HTML
// form, else the SVG.
std::string map_picture(const std::vector<page_state>& states, const std::string& title, bool html);

}  // namespace vekrecover
