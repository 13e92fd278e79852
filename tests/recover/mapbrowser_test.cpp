// SPDX-License-Identifier: Apache-2.0
// The page map picture as a browser shows it: a headless Chromium takes a
// screenshot of the SVG and of the HTML written for a generated table with
// known damage, and the colour at the centre of every page's cell must be the
// colour of the state the damage calls for. The expected states come from the
// generator's options, not from the map. Skips when no browser can run here.
#include <gtest/gtest.h>

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "format/pagestate.hpp"
#include "support/e2e.hpp"
#include "survey.hpp"

using vekrecover::page_state;

namespace {

// --- a small PNG reader: 8-bit RGB or RGBA, not interlaced ---------------------

struct image {
    // Filled in by decode_png; channels is 3 for RGB or 4 for RGBA, and it is also the distance in
    // bytes between neighbouring pixels.
    std::uint32_t width = 0, height = 0, channels = 0;
    std::vector<std::uint8_t> pixels;  // rows of width x channels bytes

    // Gives "#rrggbb" in lower case and leaves out any alpha byte. A point off the picture gives
    // "outside", which equals no colour, so a wrong coordinate fails the comparison instead of
    // reading past pixels. In a 40-wide RGB image, (20, 15) starts at byte (15 * 40 + 20) * 3 =
    // 1860.
    std::string colour(std::uint32_t x, std::uint32_t y) const {
        if (x >= width || y >= height) return "outside";
        const std::size_t at = (std::size_t(y) * width + x) * channels;
        char t[8];
        std::snprintf(t, sizeof t, "#%02x%02x%02x", pixels[at], pixels[at + 1], pixels[at + 2]);
        return t;
    }
};

// Reads a big-endian number, the byte order of PNG. On false, v keeps its old value.
bool be32(const std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t& v) {
    if (!vek::fits(at, 4, b.size())) return false;
    v = std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
    return true;
}

// The PNG Paeth predictor: picks whichever of left, up and upper left is nearest to a + b - c,
// with ties going to a, then b. For a = 10, b = 20, c = 15, p is 15 and the distances are 5, 5 and
// 0, so c is chosen. The arithmetic is in int because p can be negative or above 255.
std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return std::uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Returns "" on success, otherwise the reason; after a failure img may be partly filled and must
// not be used.
std::string decode_png(const std::vector<std::uint8_t>& f, image& img) {
    static const std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (f.size() < 8 || !std::equal(sig, sig + 8, f.begin())) return "not a PNG";
    std::vector<std::uint8_t> idat;
    std::size_t at = 8;
    bool header = false;
    for (;;) {
        std::uint32_t len = 0;
        // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC. The length is
        // widened before the CRC's 4 is added, since a length close to 2^32 would wrap in 32 bits.
        if (!be32(f, at, len) || !vek::fits(at + 8, std::uint64_t(len) + 4, f.size())) return "a chunk runs past the end";
        const std::string type(f.begin() + std::ptrdiff_t(at + 4), f.begin() + std::ptrdiff_t(at + 8));
        const std::size_t data = at + 8;
        if (type == "IHDR") {
            // The fields read below reach offset 12, so 13 bytes are needed. With them known to be
            // there, the results of the two be32 calls need no check.
            if (len < 13) return "short IHDR";
            be32(f, data, img.width);
            be32(f, data + 4, img.height);
            const std::uint8_t depth = f[data + 8], ctype = f[data + 9], interlace = f[data + 12];
            if (depth != 8 || (ctype != 2 && ctype != 6) || interlace != 0)
                return "unexpected PNG form: depth " + std::to_string(depth) + ", colour type " + std::to_string(ctype);
            img.channels = ctype == 6 ? 4 : 3;
            header = true;
        } else if (type == "IDAT") {
            // The IDAT chunks together hold one zlib stream that may be split at any byte, so they
            // are joined before inflating.
            idat.insert(idat.end(), f.begin() + std::ptrdiff_t(data), f.begin() + std::ptrdiff_t(data + len));
        } else if (type == "IEND") {
            break;
        }
        // Chunks of other types are passed over here too. An IHDR at 8 has its data at 16 and 13
        // bytes of it, so the next chunk starts at 16 + 13 + 4 = 33.
        at = data + len + 4;
    }
    if (!header || img.width == 0 || img.height == 0) return "no image header";
    const std::size_t stride = std::size_t(img.width) * img.channels;
    // Each row is preceded by one filter byte. A 40 x 30 RGB image has a stride of 120 and
    // inflates to 121 * 30 = 3630 bytes.
    std::vector<std::uint8_t> raw((stride + 1) * img.height);
    uLongf raw_len = uLongf(raw.size());
    // Both directions are caught: too much data makes uncompress fail, too little leaves raw_len
    // short.
    if (uncompress(raw.data(), &raw_len, idat.data(), uLong(idat.size())) != Z_OK || raw_len != raw.size())
        return "the image data does not inflate to its size";
    img.pixels.assign(stride * img.height, 0);
    const std::size_t bpp = img.channels;
    for (std::size_t y = 0; y < img.height; ++y) {
        const std::uint8_t filter = raw[y * (stride + 1)];
        const std::uint8_t* in = &raw[y * (stride + 1) + 1];
        std::uint8_t* out = &img.pixels[y * stride];
        const std::uint8_t* up = y ? &img.pixels[(y - 1) * stride] : nullptr;
        for (std::size_t i = 0; i < stride; ++i) {
            // The neighbours come from the decoded output, not from raw, so rows must go top down
            // and bytes left to right. Neighbours beyond the left or top edge count as 0.
            const int a = i >= bpp ? out[i - bpp] : 0, b = up ? up[i] : 0, c = (up && i >= bpp) ? up[i - bpp] : 0;
            switch (filter) {
                case 0: out[i] = in[i]; break;
                // The filters add modulo 256, which the cast provides: 200 + 100 = 300 is stored
                // as 44.
                case 1: out[i] = std::uint8_t(in[i] + a); break;
                case 2: out[i] = std::uint8_t(in[i] + b); break;
                // a + b is an int sum, so it keeps its ninth bit until it is halved.
                case 3: out[i] = std::uint8_t(in[i] + (a + b) / 2); break;
                case 4: out[i] = std::uint8_t(in[i] + paeth(a, b, c)); break;
                default: return "unknown row filter " + std::to_string(filter);
            }
        }
    }
    return "";
}

// --- the browser -------------------------------------------------------------------

std::string browser() {
    // The first path that can be executed wins; "" tells the test to skip.
    for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser", "/usr/bin/google-chrome"})
        if (::access(p, X_OK) == 0) return p;
    return "";
}

// Takes a screenshot of `file` in a window of w x h pixels; "" or why not.
std::string screenshot(const std::string& file, const std::string& png, std::uint32_t w, std::uint32_t h,
                       const vektest::scratch_dir& dir, image& img) {
    // The profile is named after the width and the picture's base name, such as
    // "profile-40-probe.png", so the runs in one test do not share a profile.
    const std::string profile = dir.file("profile-" + std::to_string(w) + "-" + png.substr(png.rfind('/') + 1));
    // A scale factor of 1 makes one layout pixel one image pixel, and hidden scroll bars cover no
    // part of the picture; the colour lookups by coordinate depend on both.
    std::vector<std::string> args = {"--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--disable-extensions",
                                     "--hide-scrollbars",
                                     "--force-device-scale-factor=1",
                                     "--user-data-dir=" + profile,
                                     "--screenshot=" + png,
                                     "--window-size=" + std::to_string(w) + "," + std::to_string(h)};
    if (::geteuid() == 0) args.push_back("--no-sandbox");  // the sandbox refuses to run as root
    args.push_back("file://" + file);
    const auto r = vektest::run(browser(), args);
    // Success is judged by the file, not by the exit status, which only goes into the message. The
    // png path must therefore not exist before the call.
    if (!vektest::exists(png)) {
        std::string tail = r.err.size() > 600 ? r.err.substr(r.err.size() - 600) : r.err;
        return "status " + std::to_string(r.status) + ", no screenshot: " + tail;
    }
    const std::string why = decode_png(vektest::read_bytes(png), img);
    if (!why.empty()) return why;
    // Any other size would mean that the layout's coordinates no longer match the pixels.
    if (img.width != w || img.height != h)
        return "the screenshot is " + std::to_string(img.width) + " x " + std::to_string(img.height);
    return "";
}

// The pages the generator damages, and the state each kind calls for.
struct placed_damage {
    const char* kind;
    // Must repeat the number after the colon in kind: the generator is given kind, while the
    // expectation is stored under page.
    std::uint64_t page;
    page_state state;
};
constexpr placed_damage damage[] = {
    {"lsn:5", 5, page_state::tail_torn},           {"begoff:70", 70, page_state::header_wrong},
    {"slotcount:71", 71, page_state::layout_bad},  {"checksum:1201", 1201, page_state::tail_torn},
    {"zero:1500", 1500, page_state::header_wrong}, {"uninit:2222", 2222, page_state::empty},
    {"freeptr:2223", 2223, page_state::layout_bad}, {"ckflag:2224", 2224, page_state::tail_torn},
};
// No damage is generated here; the page is only handed to the survey in its list, which is enough
// to expect the listed state.
constexpr std::uint32_t listed_page = 3000;

TEST(MapInABrowser, EveryCellShowsTheColourOfItsDamage) {
    if (browser().empty()) GTEST_SKIP() << "no browser (chromium) on this machine: the picture is not looked at";
    vektest::scratch_dir dir;

    // Can a browser run here at all?
    {
        vektest::write_text(dir.file("probe.svg"),
                            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"30\">"
                            "<rect width=\"40\" height=\"30\" fill=\"#123456\"/></svg>\n");
        image probe;
        const std::string why = screenshot(dir.file("probe.svg"), dir.file("probe.png"), 40, 30, dir, probe);
        // A browser that fails on this tiny picture skips the test; once the probe has passed, a
        // failed screenshot of the map is a test failure.
        if (!why.empty()) GTEST_SKIP() << "the browser cannot run here: " << why;
        ASSERT_EQ(probe.colour(20, 15), "#123456") << "the browser does not show colours as they are";
    }

    std::vector<std::string> gen = {"-n", "100000", "-T", "mixed", "-m", "5"};
    for (const auto& d : damage) {
        gen.push_back("-D");
        gen.push_back(d.kind);
    }
    gen.push_back("-D");
    // This damage is not in the table because the page it hits depends on the file's length; it is
    // expected as the partial page at the end.
    gen.push_back("cut:1000");
    gen.push_back(dir.path());
    const auto g = vektest::run(vektest::program("vekgen"), gen);
    ASSERT_EQ(g.status, 0) << g.err;

    const std::vector<std::uint32_t> listed{listed_page};
    const auto s = vekrecover::survey_data_file(dir.file("SQL00001.DAT"), 1, listed);
    ASSERT_TRUE(s.opened) << s.error;
    // Keeps the listed page and every damaged page, the highest being 2224, well before the
    // partial page, so no expectation overwrites another at the end.
    ASSERT_GT(s.whole_pages, listed_page + 100);
    // Pages count from 0, so the number of whole pages is also the number of the page after them.
    const std::uint64_t last = s.whole_pages;  // the partial page

    // What each page must show, from the generator's options alone.
    std::map<std::uint64_t, page_state> want;
    for (std::uint64_t n = 0; n <= last; ++n)
        want[n] = vek::is_control_page(n) ? page_state::control : page_state::sound;
    // The special pages must be set after the loop above, as they replace its sound or control
    // default.
    for (const auto& d : damage) want[d.page] = d.state;
    want[listed_page] = page_state::listed;
    want[last] = page_state::partial;

    // Made from the same states and title as the pictures below, so its size and cell centres can
    // be used to read both of them.
    const auto lay = vekrecover::lay_out_map(s.states, "SQL00001.DAT");
    bool banded = false;
    for (const auto& l : lay.lines) banded |= l.band;
    // Without a band the control page counts further down would have nothing to compare.
    ASSERT_TRUE(banded) << "the table is large enough to show bands";

    // Both files are read at the same coordinates, so the HTML has to show the map at the same
    // place in the window as the bare SVG.
    for (const char* name : {"map.svg", "map.html"}) {
        SCOPED_TRACE(name);
        std::string err;
        ASSERT_TRUE(vekrecover::write_map_picture(dir.file(name), s.states, "SQL00001.DAT", err)) << err;
        image img;
        const std::string why = screenshot(dir.file(name), dir.file(std::string(name) + ".png"), lay.width, lay.height,
                                           dir, img);
        ASSERT_EQ(why, "");

        // A band draws its pages in its state and counts the control pages
        // among them, which it does not draw.
        std::size_t wrong = 0;
        std::map<std::size_t, std::uint64_t> band_controls;
        for (const auto& [n, state] : want) {
            const std::size_t line = lay.line_of(n);
            ASSERT_LT(line, lay.lines.size()) << n;
            if (lay.lines[line].band && state == page_state::control) {
                ++band_controls[line];
                continue;
            }
            std::uint32_t x = 0, y = 0;
            ASSERT_TRUE(lay.centre_of(n, x, y)) << n;
            const std::string seen = img.colour(x, y);
            // The count goes up for every mismatch but only the first 20 are printed: 500 wrong
            // cells give 20 messages and then a total of 500.
            if (seen != vekrecover::state_colour(state) && ++wrong <= 20)
                ADD_FAILURE() << "page " << n << " at (" << x << ", " << y << ") shows " << seen << ", not the colour of "
                              << vekrecover::legend_of(state).words << " " << vekrecover::state_colour(state);
        }
        EXPECT_EQ(wrong, 0u);
        for (std::size_t i = 0; i < lay.lines.size(); ++i) {
            if (!lay.lines[i].band) continue;
            // A band with no control pages has no entry yet, and the lookup then gives 0.
            EXPECT_EQ(lay.lines[i].controls, band_controls[i]) << "band at " << lay.lines[i].first;
        }
        for (const auto& l : vekrecover::legend()) {
            std::uint32_t x = 0, y = 0;
            lay.legend_box_centre(l.state, x, y);
            EXPECT_EQ(img.colour(x, y), vekrecover::state_colour(l.state)) << l.words;
        }
        // Between the cells of the groups of ten, the background shows.
        std::uint32_t x = 0, y = 0;
        // Page 9 ends the first group of ten, so a point 3 pixels beyond half a box to the right
        // of its centre lies in the gap. This catches cells drawn too wide, which the centres
        // alone would not show.
        ASSERT_TRUE(lay.centre_of(9, x, y));
        EXPECT_EQ(img.colour(x + vekrecover::map_layout::box / 2 + 3, y), "#ffffff");
    }
}

}  // namespace
