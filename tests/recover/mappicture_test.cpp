// SPDX-License-Identifier: Apache-2.0
// The page map picture: where each page is drawn (lines of fifty, bands for
// long stretches alike), what the SVG and the HTML hold, the size of the
// picture of a million pages, and how the file is written: under a temporary
// name, renamed, never over a storage file or anything but a regular file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "format/pagestate.hpp"
#include "support/e2e.hpp"
#include "support/pagebuild.hpp"
#include "survey.hpp"
#include "vekrros2.hpp"

using vekrecover::map_layout;
using vekrecover::page_state;

namespace {

// Pages in the states a healthy table has: control pages at 0 and every
// 500th, the rest sound.
std::vector<page_state> healthy(std::size_t pages) {
    std::vector<page_state> st(pages, page_state::sound);
    for (std::size_t n = 0; n < pages; ++n)
        if (vek::is_control_page(n)) st[n] = page_state::control;
    return st;
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

TEST(MapLayout, LongStretchesAlikeBecomeBandsAndDamageStaysInLines) {
    auto st = healthy(1000);
    st[170] = page_state::tail_torn;
    const map_layout lay = vekrecover::lay_out_map(st);
    ASSERT_EQ(lay.lines.size(), 3u);
    EXPECT_TRUE(lay.lines[0].band);
    EXPECT_EQ(lay.lines[0].first, 0u);
    EXPECT_EQ(lay.lines[0].pages, 150u);
    EXPECT_EQ(lay.lines[0].state, page_state::sound);
    EXPECT_EQ(lay.lines[0].controls, 1u);  // page 0
    EXPECT_FALSE(lay.lines[1].band);
    EXPECT_EQ(lay.lines[1].first, 150u);
    EXPECT_EQ(lay.lines[1].pages, 50u);
    EXPECT_TRUE(lay.lines[2].band);
    EXPECT_EQ(lay.lines[2].first, 200u);
    EXPECT_EQ(lay.lines[2].pages, 800u);
    EXPECT_EQ(lay.lines[2].controls, 1u);  // page 500

    // Lines follow each other downwards without overlapping.
    for (std::size_t i = 1; i < lay.lines.size(); ++i)
        EXPECT_GE(lay.lines[i].y, lay.lines[i - 1].y + map_layout::box);
    EXPECT_GE(lay.height, lay.lines.back().y + map_layout::box);
    EXPECT_GE(lay.width, lay.grid_right());

    // A damaged page's cell: its column, with the gap after every ten.
    std::uint32_t x = 0, y = 0;
    ASSERT_TRUE(lay.centre_of(170, x, y));
    EXPECT_EQ(x, lay.grid_left + 20 * map_layout::cell + 2 * map_layout::group_gap + map_layout::box / 2);
    EXPECT_EQ(y, lay.lines[1].y + map_layout::box / 2);
    ASSERT_TRUE(lay.centre_of(999, x, y));
    EXPECT_EQ(y, lay.lines[2].y + map_layout::box / 2);
    EXPECT_FALSE(lay.centre_of(1000, x, y));
    EXPECT_EQ(lay.line_of(1000), lay.lines.size());
}

TEST(MapLayout, WhatMakesALineAlike) {
    struct layout_case {
        const char* name;
        std::size_t pages;
        std::vector<std::pair<std::size_t, page_state>> changes;
        std::vector<bool> bands;  // band or line, in order
    };
    const layout_case cases[] = {
        {"two lines alike are drawn as lines", 100, {}, {false, false}},
        {"three lines alike are a band", 150, {}, {true}},
        {"a short last line stays a line", 160, {}, {true, false}},
        {"a control page out of order breaks a line", 700, {{500, page_state::header_wrong}}, {true, false, true}},
        {"a page in another state breaks a line", 400, {{150, page_state::empty}}, {true, false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto st = healthy(c.pages);
        for (const auto& [n, s] : c.changes) st[n] = s;
        const map_layout lay = vekrecover::lay_out_map(st);
        std::vector<bool> bands;
        std::uint64_t next = 0;
        for (const auto& l : lay.lines) {
            bands.push_back(l.band);
            EXPECT_EQ(l.first, next);  // every page is shown once
            next = l.first + l.pages;
        }
        EXPECT_EQ(next, c.pages);
        EXPECT_EQ(bands, c.bands);
    }
    // Whole lines of empty pages make a band in the empty state.
    std::vector<page_state> st(300, page_state::empty);
    st[0] = page_state::control;
    const map_layout lay = vekrecover::lay_out_map(st);
    ASSERT_EQ(lay.lines.size(), 1u);
    EXPECT_EQ(lay.lines[0].state, page_state::empty);
}

TEST(MapPicture, SvgAndHtmlHoldTheSameColouredMapWithTooltips) {
    std::vector<page_state> st = healthy(60);
    st[3] = page_state::tail_torn;
    st[4] = page_state::tail_torn;
    st[12] = page_state::header_wrong;
    st[20] = page_state::layout_bad;
    st[21] = page_state::empty;
    st[22] = page_state::listed;
    st[59] = page_state::partial;
    const std::string svg = vekrecover::map_picture(st, "a<b>&\"c\"", false);
    const std::string html = vekrecover::map_picture(st, "a<b>&\"c\"", true);

    EXPECT_EQ(svg.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
    EXPECT_TRUE(svg.ends_with("</svg>\n"));
    EXPECT_EQ(html.rfind("<!DOCTYPE html>\n", 0), 0u);
    const std::string svg_part = svg.substr(svg.find("<svg"));
    EXPECT_NE(html.find(svg_part), std::string::npos) << "the HTML holds the SVG as it is";

    // One colour a state, each named in the style.
    std::set<std::string> colours;
    for (const auto& l : vekrecover::legend()) {
        const std::string c = vekrecover::state_colour(l.state);
        colours.insert(c);
        EXPECT_NE(svg.find(".s" + std::to_string(int(l.state)) + "{fill:" + c + "}"), std::string::npos) << c;
    }
    EXPECT_EQ(colours.size(), vekrecover::state_count);

    EXPECT_NE(svg.find("class=\"s3\"><title>pages 3 to 4: tail torn or checksum wrong</title>"), std::string::npos);
    EXPECT_NE(svg.find("class=\"s2\"><title>page 12: page header wrong</title>"), std::string::npos);
    EXPECT_NE(svg.find("<title>page 20: data page header or slot directory out of bounds</title>"), std::string::npos);
    EXPECT_NE(svg.find("<title>page 22: listed in the damaged-page list</title>"), std::string::npos);
    EXPECT_NE(svg.find("<title>page 59: partial last page (the file ends inside it)</title>"), std::string::npos);
    EXPECT_NE(svg.find("<title>page 0: control page (page 0 and every 500th page)</title>"), std::string::npos);
    // Runs of pages alike stop at every tenth page.
    EXPECT_NE(svg.find("<title>pages 5 to 9: sound</title>"), std::string::npos);
    EXPECT_NE(svg.find("<title>pages 13 to 19: sound</title>"), std::string::npos);
    // The title is escaped; nothing else of it reaches the markup.
    EXPECT_NE(svg.find("Page map of a&lt;b&gt;&amp;&quot;c&quot;: 60 pages"), std::string::npos);
    EXPECT_EQ(svg.find("a<b>"), std::string::npos);
    // The legend, with the pages in each state.
    EXPECT_NE(svg.find(">T  tail torn or checksum wrong: 2 pages</text>"), std::string::npos);
    EXPECT_NE(svg.find(">.  sound: 52 pages</text>"), std::string::npos);
}

TEST(MapPicture, AMillionPagesMakeASmallPicture) {
    // A million pages: one band when healthy; with a thousand damaged pages
    // strewn over it, a line for each and bands between.
    const std::size_t pages = 1000000;
    auto st = healthy(pages);
    const std::string clean = vekrecover::map_picture(st, "SQL00001.DAT", false);
    EXPECT_LT(clean.size(), 8u * 1024);
    EXPECT_EQ(count_of(clean, "rx=\"4\""), 1u);

    std::mt19937 rng(17);
    const page_state bad[] = {page_state::header_wrong, page_state::tail_torn, page_state::layout_bad,
                              page_state::empty, page_state::listed};
    for (int i = 0; i < 1000; ++i) st[1 + rng() % (pages - 1)] = bad[rng() % 5];
    st.back() = page_state::partial;
    const std::string damaged = vekrecover::map_picture(st, "SQL00001.DAT", false);
    const map_layout lay = vekrecover::lay_out_map(st);
    std::cout << "[ measure  ] a million pages: " << clean.size() << " bytes healthy; with 1,000 damaged pages "
              << damaged.size() << " bytes, " << lay.lines.size() << " lines, " << lay.width << " x " << lay.height
              << " pixels\n";
    EXPECT_LT(damaged.size(), 2u * 1024 * 1024);
    EXPECT_LT(lay.lines.size(), 2100u);
    // Every damaged page keeps a cell and a tooltip of its own.
    for (std::size_t n = 0; n < pages; ++n) {
        if (st[n] == page_state::sound || st[n] == page_state::control) continue;
        const std::size_t i = lay.line_of(n);
        ASSERT_LT(i, lay.lines.size());
        EXPECT_FALSE(lay.lines[i].band) << n;
    }
}

// --- writing the picture ----------------------------------------------------------

std::string write_error(const std::string& path, const std::vector<page_state>& st) {
    std::string err;
    if (vekrecover::write_map_picture(path, st, err)) return "";
    return err.empty() ? "(no reason given)" : err;
}

TEST(MapPictureFile, WrittenByItsExtensionAndReplacedWhole) {
    vektest::scratch_dir dir;
    const auto st = healthy(120);
    EXPECT_EQ(write_error(dir.file("map.svg"), st), "");
    EXPECT_EQ(vektest::read_text(dir.file("map.svg")), vekrecover::map_picture(st, "", false));
    EXPECT_EQ(write_error(dir.file("MAP.HTML"), st), "");
    EXPECT_EQ(vektest::read_text(dir.file("MAP.HTML")), vekrecover::map_picture(st, "", true));
    EXPECT_EQ(write_error(dir.file("map.htm"), st), "");
    EXPECT_EQ(vektest::read_text(dir.file("map.htm")), vekrecover::map_picture(st, "", true));

    // A second picture under the same name replaces the first; no
    // temporary file stays behind.
    auto other = st;
    other[7] = page_state::tail_torn;
    EXPECT_EQ(write_error(dir.file("map.svg"), other), "");
    EXPECT_EQ(vektest::read_text(dir.file("map.svg")), vekrecover::map_picture(other, "", false));
    const auto files = vektest::snapshot(dir.path());
    EXPECT_EQ(files.size(), 3u);
    for (const auto& [name, what] : files) EXPECT_NE(name.rfind(".new.", 0), 0u) << name;

    // A temporary file a stopped run left is taken over.
    vektest::write_text(dir.file(".new.map.svg"), "half a picture");
    EXPECT_EQ(write_error(dir.file("map.svg"), st), "");
    EXPECT_FALSE(vektest::exists(dir.file(".new.map.svg")));
    EXPECT_EQ(vektest::read_text(dir.file("map.svg")), vekrecover::map_picture(st, "", false));
}

TEST(MapPictureFile, RefusedNamesLeaveEverythingAsItWas) {
    vektest::scratch_dir dir;
    const auto st = healthy(120);
    // A copy of a data file under a picture's name.
    std::vector<vek::page> pages(2);
    for (std::uint32_t n = 0; n < 2; ++n) pages[n] = pagebuild::new_page({n, 1});
    pagebuild::write_file(dir.file("old.svg"), pages);
    ::mkdir(dir.file("dir.svg").c_str(), 0755);
    ASSERT_EQ(::mkfifo(dir.file("fifo.html").c_str(), 0644), 0);
    vektest::write_text(dir.file("victim"), "keep me");
    ASSERT_EQ(::symlink("victim-to-be", dir.file(".new.link.svg").c_str()), 0);
    const auto before = vektest::snapshot(dir.path());

    const struct {
        std::string name, error;
    } cases[] = {
        {"SQL00001.DAT", "the picture " + dir.file("SQL00001.DAT") + " is refused: its name must end in .svg or .html"},
        {"map.txt", "the picture " + dir.file("map.txt") + " is refused: its name must end in .svg or .html"},
        {"svg", "the picture " + dir.file("svg") + " is refused: its name must end in .svg or .html"},
        {"old.svg", "the picture " + dir.file("old.svg") + " is refused: it begins with a page header: it is a storage file"},
        {"dir.svg", "the picture " + dir.file("dir.svg") + " is refused: it is a directory, not a regular file"},
        {"fifo.html", "the picture " + dir.file("fifo.html") + " is refused: it is a FIFO, not a regular file"},
        // A link left under the temporary name is not followed.
        {"link.svg", "cannot create " + dir.file(".new.link.svg") + ": File exists"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = std::async(std::launch::async, [&] { return write_error(dir.file(c.name), st); });
        ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the write waited";
        EXPECT_EQ(f.get(), c.error);
        EXPECT_EQ(vektest::snapshot(dir.path()), before);
    }
}

// Streams of the file services opened on /dev/full: every write meets a full
// disk.
std::FILE* full_disk_fopen(const char*, const char*) { return std::fopen("/dev/full", "w"); }

TEST(MapPictureFile, AFullDiskKeepsTheEarlierPicture) {
    vektest::scratch_dir dir;
    const auto st = healthy(120);
    ASSERT_EQ(write_error(dir.file("map.svg"), st), "");
    const auto before = vektest::snapshot(dir.path());

    vek::os_services s = vek::posix_os_services();
    s.fopen = full_disk_fopen;
    const vek::os_services* old = vek::set_os_services(&s);
    auto other = healthy(5000);
    const std::string err = write_error(dir.file("map.svg"), other);
    vek::set_os_services(old);
    EXPECT_EQ(err, "cannot write " + dir.file(".new.map.svg") + ": the disk is full");
    EXPECT_EQ(vektest::snapshot(dir.path()), before);
}

}  // namespace
