// SPDX-License-Identifier: Apache-2.0
// The page map as a picture: an SVG (or the same SVG in an HTML page) with
// one coloured cell a page, a tooltip on each run of pages alike, a legend,
// and bands for long stretches of whole lines alike. Written under a
// temporary name beside the picture, then renamed to it.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "format/pagestate.hpp"
#include "survey.hpp"
#include "vekguard.hpp"
#include "vekrros2.hpp"

namespace vekrecover {

namespace {

// Lays page states out on a grid and writes the result as SVG text, bare or inside an HTML page.
// lay_out_map goes first: it places each line or band and derives the picture's size from the
// texts; render then draws at those places, with labels from the same functions, so that size and
// text agree. The text passes through picture_writer to a sink, which is a string for map_picture
// and a stream for write_map_picture. The latter renames its temporary file only once it is
// written and closed.
constexpr const char* colours[state_count] = {
    "#7b3294",  // listed: purple
    "#8c510a",  // partial: brown
    "#d7191c",  // header wrong: red
    "#fd8d3c",  // tail torn: orange
    "#e7298a",  // layout bad: magenta
    "#2c7bb6",  // control: blue
    "#d9d9d9",  // empty: light grey
    "#1a9641",  // sound: green
};

// Shared by the layout and the drawing, so a change here moves the boxes and their texts together.
constexpr std::uint32_t margin = 10, title_base = 22, legend_top0 = 36, legend_pitch = 16;
constexpr std::uint32_t char_w = 7;  // a generous width of one character of the 11-pixel monospace font

// Counts bytes, so a title with UTF-8 characters of several bytes is taken as wider than it is,
// never narrower.
std::uint32_t text_width(std::size_t chars) { return std::uint32_t(chars) * char_w; }

// True when line `r` (pages 50r .. 50r + 49) is full and every page in it is
// in one state but for control pages at their places; `s` is that state.
bool line_alike(const std::vector<page_state>& states, std::uint64_t r, page_state& s) {
    const std::uint64_t first = r * map_layout::per_line;
    // A short last line is never alike, so it is drawn as cells and a band always covers whole
    // lines.
    if (first + map_layout::per_line > states.size()) return false;
    bool have = false;
    for (std::uint64_t n = first; n < first + map_layout::per_line; ++n) {
        // Only a control page at its own place is passed over. One in another state must match the
        // rest of the line, and the control state at any other page counts like every other state.
        if (vek::is_control_page(n) && states[n] == page_state::control) continue;
        if (!have) {
            s = states[n];
            have = true;
        } else if (states[n] != s) {
            return false;
        }
    }
    // False also when every page was passed over, since `s` was never set then.
    return have;
}

// Gives both the text lay_out_map measures and the text render draws, so new wording cannot
// outgrow the picture's width. A band from page 100 with 500 pages reads "pages 100 to 599 alike:
// ...".
std::string band_label(const map_line& l) {
    std::string t = "pages " + std::to_string(l.first) + " to " + std::to_string(l.first + l.pages - 1) + " alike: " +
                    legend_of(l.state).words;
    if (l.controls) t += " (" + std::to_string(l.controls) + " control page" + (l.controls == 1 ? "" : "s") + " among them)";
    return t;
}

std::string legend_text(const state_legend& l, std::uint64_t n) {
    return std::string(1, l.symbol) + "  " + l.words + ": " + std::to_string(n) + " page" + (n == 1 ? "" : "s");
}

std::string heading(const std::string& title, std::size_t pages) {
    return (title.empty() ? std::string("Page map") : "Page map of " + title) + ": " + std::to_string(pages) +
           " page" + (pages == 1 ? "" : "s");
}

// Needed for every text that comes from outside, such as the title: "a<b" becomes "a&lt;b". The
// cast keeps the bytes of UTF-8 letters, which are negative where char is signed and would
// otherwise turn into question marks.
void escape_into(std::string& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default:
                // Control characters have no place in XML text.
                out += (static_cast<unsigned char>(c) < 0x20) ? '?' : c;
        }
    }
}

// Collects the picture's text and hands it on in pieces of about a MiB.
class picture_writer {
public:
    using sink = bool (*)(void* ctx, std::string_view piece);
    picture_writer(sink s, void* ctx) : sink_(s), ctx_(ctx) { buf_.reserve(flush_at + 4096); }

    // render holds this reference for its whole run. flush empties the string in place, so the
    // reference stays good.
    std::string& buf() { return buf_; }
    void maybe_flush() {
        if (buf_.size() >= flush_at) flush();
    }
    // Once the sink has failed, `ok_` stays false: the sink is not called again, so its first
    // status survives, and later text is dropped instead of piling up. Nothing is written on
    // destruction, so whoever owns the writer must call this at the end and look at the result.
    bool flush() {
        if (ok_ && !buf_.empty()) ok_ = sink_(ctx_, buf_);
        buf_.clear();
        return ok_;
    }

private:
    static constexpr std::size_t flush_at = 1 << 20;
    sink sink_;
    void* ctx_;
    std::string buf_;
    bool ok_ = true;
};

void put_num(std::string& out, std::uint64_t v) {
    // The largest 64-bit value has 20 digits, so 24 bytes hold it with the terminating zero.
    char t[24];
    const int n = std::snprintf(t, sizeof t, "%llu", static_cast<unsigned long long>(v));
    out.append(t, std::size_t(n));
}

// Leaves the rect element open so that a title, the tooltip, can stand inside it. The caller must
// write the title and then the closing tag.
void put_rect(std::string& out, std::uint32_t x, std::uint32_t y, std::uint32_t w, page_state s, bool rounded = false) {
    out += rounded ? "<rect rx=\"4\" x=\"" : "<rect x=\"";
    put_num(out, x);
    out += "\" y=\"";
    put_num(out, y);
    out += "\" width=\"";
    put_num(out, w);
    out += "\" height=\"";
    put_num(out, map_layout::box);
    out += "\" class=\"s";
    put_num(out, std::uint64_t(s));
    out += "\">";
}

void put_text(std::string& out, std::uint32_t x, std::uint32_t y, std::string_view text, bool right = false) {
    out += "<text x=\"";
    put_num(out, x);
    out += "\" y=\"";
    put_num(out, y);
    out += right ? "\" text-anchor=\"end\">" : "\">";
    escape_into(out, text);
    out += "</text>\n";
}

// The tooltip of pages first .. last in state s.
void put_title(std::string& out, std::uint64_t first, std::uint64_t last, page_state s) {
    out += "<title>";
    if (first == last) {
        out += "page ";
        put_num(out, first);
    } else {
        out += "pages ";
        put_num(out, first);
        out += " to ";
        put_num(out, last);
    }
    out += ": ";
    escape_into(out, legend_of(s).words);
    // Closes the element that put_rect left open.
    out += "</title></rect>\n";
}

void render(const std::vector<page_state>& states, const std::string& title, bool html, picture_writer& w) {
    const map_layout lay = lay_out_map(states, title);
    const auto counts = count_states(states);
    std::string& out = w.buf();

    if (html) {
        out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
        escape_into(out, heading(title, states.size()));
        out += "</title>\n<style>body{margin:0;background:#ffffff}svg{display:block}</style>\n</head>\n<body>\n";
    } else {
        out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    }
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"";
    put_num(out, lay.width);
    out += "\" height=\"";
    put_num(out, lay.height);
    out += "\" viewBox=\"0 0 ";
    put_num(out, lay.width);
    out += " ";
    put_num(out, lay.height);
    out += "\" font-family=\"monospace\" font-size=\"11\">\n<style>";
    // One style class a state, s0 with the first colour. put_rect writes the state's number into
    // the class name, so the order of `colours` must follow the values of page_state.
    for (std::size_t i = 0; i < state_count; ++i) {
        out += ".s";
        put_num(out, i);
        out += "{fill:";
        out += colours[i];
        out += "}";
    }
    out += "text{fill:#222222}</style>\n";
    out += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    out += "<text x=\"";
    put_num(out, margin);
    out += "\" y=\"";
    put_num(out, title_base);
    out += "\" font-size=\"14\" font-weight=\"bold\">";
    escape_into(out, heading(title, states.size()));
    out += "</text>\n";

    for (const auto& l : legend()) {
        std::uint32_t cx, cy;
        lay.legend_box_centre(l.state, cx, cy);
        // legend_box_centre adds half a box to the corner; taking the same half off gives the
        // corner back exactly, odd sizes included.
        put_rect(out, cx - map_layout::box / 2, cy - map_layout::box / 2, map_layout::box, l.state);
        out += "<title>";
        escape_into(out, l.words);
        out += "</title></rect>\n";
        put_text(out, margin + 16, cy + 4, legend_text(l, counts[std::size_t(l.state)]));
    }

    for (const map_line& line : lay.lines) {
        put_text(out, lay.grid_left - 6, line.y + 9, std::to_string(line.first), true);
        if (line.band) {
            put_rect(out, lay.grid_left, line.y, lay.grid_right() - lay.grid_left, line.state, true);
            out += "<title>";
            escape_into(out, band_label(line));
            out += "</title></rect>\n";
            put_text(out, lay.grid_right() + 10, line.y + 9, band_label(line));
        } else {
            // Runs of pages alike, cut at every tenth page where the gap is.
            std::uint64_t n = line.first;
            const std::uint64_t end = line.first + line.pages;
            while (n < end) {
                // Groups are counted from the start of the line, and the last one is cut at the
                // line's end. With groups of 10 in a line that starts at 50, n = 57 gives 57 - 7 +
                // 10 = 60.
                const std::uint64_t group_end = std::min(end, n - (n - line.first) % map_layout::group + map_layout::group);
                std::uint64_t m = n + 1;
                while (m < group_end && states[m] == states[n]) ++m;
                const auto col = std::uint32_t(n - line.first);
                // Takes the gap behind the last cell off the run, so a single page is one box wide
                // and three pages are two cells and a box.
                put_rect(out, lay.cell_x(col), line.y, std::uint32_t(m - n) * map_layout::cell - (map_layout::cell - map_layout::box),
                         states[n]);
                put_title(out, n, m - 1, states[n]);
                n = m;
            }
        }
        // Tested once a line, so the buffer stays near the threshold however many pages there are.
        // What remains at the end waits for the caller's flush.
        w.maybe_flush();
    }
    out += "</svg>\n";
    if (html) out += "</body>\n</html>\n";
}

bool append_to_string(void* ctx, std::string_view piece) {
    static_cast<std::string*>(ctx)->append(piece);
    return true;
}

// Keeps the reason of a failed write, which the sink's bool cannot carry, for the error message.
struct stream_sink {
    std::FILE* f;
    std::int16_t status = vek::vek_ok;
};

bool write_to_stream(void* ctx, std::string_view piece) {
    auto* s = static_cast<stream_sink*>(ctx);
    s->status = vek::vek_stream_write(s->f, piece.data(), piece.size());
    return s->status == vek::vek_ok;
}

// A dot before the last slash belongs to a directory: "a.svg/map" has no extension, while
// "Map.SVG" gives "svg".
std::string lower_extension(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string e = path.substr(dot + 1);
    for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

// The short write is told apart first; the low 12 bits of any other status are read as an errno
// number.
std::string status_words(std::int16_t st) {
    if (st == vek::vek_short_write) return "the disk is full";
    return std::strerror(st & 0x0FFF);
}

}  // namespace

// A value outside the table gets the first colour instead of reading past the end.
const char* state_colour(page_state s) { return colours[std::size_t(s) < state_count ? std::size_t(s) : 0]; }

map_layout lay_out_map(const std::vector<page_state>& states, const std::string& title) {
    map_layout lay;
    lay.legend_top = legend_top0;
    // The grid starts below the whole legend: with eight states, 36 + 8 * 16 + 12 = 176.
    lay.grid_top = legend_top0 + std::uint32_t(state_count) * legend_pitch + 12;
    // Rounded up, so 101 pages at 50 a line make 3 lines, and no pages make none.
    const std::uint64_t rows = (states.size() + map_layout::per_line - 1) / map_layout::per_line;

    std::uint64_t r = 0;
    std::uint32_t y = lay.grid_top;
    while (r < rows) {
        page_state s{};
        if (line_alike(states, r, s)) {
            std::uint64_t end = r + 1;
            page_state t{};
            while (end < rows && line_alike(states, end, t) && t == s) ++end;
            // A run too short for a band falls through, and only line `r` is placed as cells; the
            // lines after it are tested again on their own.
            if (end - r >= map_layout::band_min_lines) {
                map_line l;
                l.first = r * map_layout::per_line;
                l.pages = (end - r) * map_layout::per_line;
                l.band = true;
                l.state = s;
                // In a band of control pages the count would only repeat the number of pages, so
                // it is left out of the label.
                if (s != page_state::control)
                    for (std::uint64_t n = l.first; n < l.first + l.pages; ++n)
                        l.controls += states[n] == page_state::control;
                // A band stands apart from the lines around it.
                l.y = y + map_layout::band_gap;
                lay.lines.push_back(l);
                // Room for one drawn line and a gap above and below it, however many lines the
                // band stands for.
                y += map_layout::cell + 2 * map_layout::band_gap;
                r = end;
                continue;
            }
        }
        map_line l;
        l.first = r * map_layout::per_line;
        // The last line may be short: 120 pages at 50 a line give 50, 50 and 20.
        l.pages = std::min<std::uint64_t>(map_layout::per_line, states.size() - l.first);
        l.y = y;
        lay.lines.push_back(l);
        y += map_layout::cell;
        ++r;
    }

    // The last line has the highest first page and so the longest number, which sets the width of
    // the label column.
    const std::uint64_t last_first = lay.lines.empty() ? 0 : lay.lines.back().first;
    lay.grid_left = margin + text_width(std::to_string(last_first).size()) + 8;
    // The width starts from the grid and grows to the longest legend row, the heading and each
    // band's label, so that by the estimate of text_width no text runs over the right edge.
    std::uint32_t width = lay.grid_right() + margin;
    const auto counts = count_states(states);
    for (const auto& l : legend())
        width = std::max(width, margin + 16 + text_width(legend_text(l, counts[std::size_t(l.state)]).size()) + margin);
    // The heading is a little larger and bold.
    width = std::max(width, margin + text_width(heading(title, states.size()).size()) * 3 / 2 + margin);
    for (const auto& l : lay.lines)
        if (l.band) width = std::max(width, lay.grid_right() + 10 + text_width(band_label(l).size()) + margin);
    lay.width = width;
    lay.height = y + margin;
    return lay;
}

// Relies on `lines` being in ascending order of `first`, as lay_out_map fills it. The search finds
// the first line that starts after `n`, so only the one before it can hold the page. The result is
// lines.size() when there are no lines or `n` lies past the last page.
std::size_t map_layout::line_of(std::uint64_t n) const {
    auto it = std::upper_bound(lines.begin(), lines.end(), n, [](std::uint64_t v, const map_line& l) { return v < l.first; });
    if (it == lines.begin()) return lines.size();
    --it;
    if (n >= it->first + it->pages) return lines.size();
    return std::size_t(it - lines.begin());
}

// The lines of a band fold onto its one drawn line: in a band from page 100 at 50 a line, pages
// 103 and 153 share a centre. When the page is not on the map, `x` and `y` are left as they were.
bool map_layout::centre_of(std::uint64_t n, std::uint32_t& x, std::uint32_t& y) const {
    const std::size_t i = line_of(n);
    if (i == lines.size()) return false;
    const auto col = std::uint32_t((n - lines[i].first) % per_line);
    x = cell_x(col) + box / 2;
    y = lines[i].y + box / 2;
    return true;
}

void map_layout::legend_box_centre(page_state s, std::uint32_t& x, std::uint32_t& y) const {
    x = margin + box / 2;
    y = legend_top + std::uint32_t(s) * legend_pitch + box / 2;
}

std::string map_picture(const std::vector<page_state>& states, const std::string& title, bool html) {
    std::string all;
    picture_writer w(append_to_string, &all);
    render(states, title, html, w);
    // Text below the flush threshold is still in the writer, so without this a small picture would
    // come back empty.
    w.flush();
    return all;
}

bool write_map_picture(const std::string& path, const std::vector<page_state>& states, std::string& error) {
    return write_map_picture(path, states, "", error);
}

// Refusals come before any file is created or removed. An earlier picture is removed only when the
// new one is complete under its temporary name, so a failure while writing leaves it as it was.
bool write_map_picture(const std::string& path, const std::vector<page_state>& states, const std::string& title,
                       std::string& error) {
    const std::string ext = lower_extension(path);
    if (ext != "svg" && ext != "html" && ext != "htm") {
        error = "the picture " + path + " is refused: its name must end in .svg or .html";
        return false;
    }
    if (const std::string why = vek::storage_file_reason(path); !why.empty()) {
        error = "the picture " + path + " is refused: " + why;
        return false;
    }
    const vek::file_probe there = vek::vek_probe(path.c_str());
    if (there.exists && !there.regular) {
        error = "the picture " + path + " is refused: it is " + there.kind + ", not a regular file";
        return false;
    }

    // A temporary file left by a stopped run is taken over; anything else
    // under that name is left alone.
    const std::string temp = vek::vek_create_whole_temp_name(path);
    const vek::file_probe old = vek::vek_probe(temp.c_str());
    if (old.exists && !old.regular) {
        error = "cannot write the picture: " + temp + " is " + old.kind;
        return false;
    }
    if (old.exists) vek::os().unlink(temp.c_str());
    // The x in the mode makes the open fail if the name exists, which is why a leftover file is
    // removed first. A file that appears after that removal is not overwritten.
    std::FILE* f = vek::vek_stream_open(temp.c_str(), "wx");
    if (!f) {
        error = "cannot create " + temp + ": " + std::strerror(errno);
        return false;
    }
    stream_sink sink{f};
    picture_writer w(write_to_stream, &sink);
    render(states, title, ext != "svg", w);
    // render returns nothing; a write that failed anywhere inside it shows up here, with its
    // status in the sink.
    bool ok = w.flush();
    std::int16_t st = sink.status;
    // The stream's own buffer has to reach the descriptor before vek_bufreset is called on it.
    if (ok && std::fflush(f) != 0) {
        ok = false;
        st = vek::vek_fold_errno(errno);
    }
    if (ok && (st = vek::vek_bufreset(fileno(f))) != vek::vek_ok) ok = false;
    // fclose stands first in the condition so that the file is closed on every path, while the
    // test of `ok` keeps the status of an earlier failure from being overwritten.
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        st = vek::vek_fold_errno(errno);
    }
    if (!ok) {
        vek::os().unlink(temp.c_str());
        error = "cannot write " + temp + ": " + status_words(st);
        return false;
    }
    // The rename of the file services never replaces a file: an earlier
    // picture under the name (a regular file, checked above) goes first.
    if (there.exists) vek::os().unlink(path.c_str());
    if ((st = vek::vek_rename(temp.c_str(), path.c_str())) != vek::vek_ok) {
        vek::os().unlink(temp.c_str());
        error = "cannot rename " + temp + " to " + path + ": " + status_words(st);
        return false;
    }
    return true;
}

}  // namespace vekrecover
