// SPDX-License-Identifier: Apache-2.0
// The command line, the page walk and its ends, the dump file, and failures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "vekdump.hpp"

#include "fixture.hpp"

using namespace dumptest;
using namespace vek;

namespace {

// A file of `n` data pages (page 0 with the two-integer table).
void data_file(const std::string& path, std::uint32_t n) {
    // Page 0 is told the file has `n` pages, and the loop then adds pages 1 to n - 1, so the
    // recorded count and the real length agree. With n = 1 the loop does not run and page 0 stands
    // alone.
    std::vector<page_builder> pages{page0(n, two_ints())};
    for (std::uint32_t i = 1; i < n; ++i) {
        pages.emplace_back(i);
        // Seven bytes make one row of the two-integer table: two for the small integer, four for
        // the nullable integer, one for the null indicator after it. Page 3 gets the small integer
        // 3 and the integer 0. The cast keeps the low byte of `i` only, so pages 256 apart hold
        // equal rows.
        pages.back().add(0, data_record(0, {std::uint8_t(i), 0, 0, 0, 0, 0, 0}));
    }
    write_file(path, pages);
}

// The page numbers whose titles appear in a dump, in order.
std::vector<long> dumped_pages(const std::string& text) {
    std::vector<long> v;
    // The leading newline ties the match to the start of a line. `std::stol` reads the digits
    // after the key and stops at the newline, so a title of page 12 gives 12.
    const std::string key = "\n    Data File Page ";
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
        v.push_back(std::stol(text.substr(at + key.size())));
    return v;
}

}  // namespace

// Each case dumps a file of pages 0 to 5 and checks two things apart: the banner, which shows the
// range as it was asked for, and the titles, which show the pages the walk reached. They may
// differ: for "-p 7 3" the banner says 7 and 7 while no page is dumped.
TEST(DumpCommandLine, PageRangesAndModes) {
    struct Case {
        std::vector<std::string> opts;
        long first, last;  // banner; first < 0: all pages mode
        std::vector<long> pages;
    } cases[] = {
        {{}, 0, 0, {0}},
        {{"-p", "2", "4"}, 2, 4, {2, 3, 4}},
        {{"-p", "7", "3"}, 7, 7, {}},             // last raised to first; page 7 is past the end
        {{"-p", "3", "1"}, 3, 3, {3}},
        {{"-p", "6"}, 6, 6, {}},
        {{"-p", "4"}, 4, 4, {4}},
        {{"-a"}, -1, 0, {0, 1, 2, 3, 4, 5}},
        {{"-a", "-p", "3", "4"}, -1, 0, {3, 4, 5}},  // all pages mode stays; the walk starts at 3
        {{"-p", "3", "4", "-a"}, -1, 0, {0, 1, 2, 3, 4, 5}},
        {{"-all"}, -1, 0, {0, 1, 2, 3, 4, 5}},    // anything may follow the letter
        {{"-p", " 2", "4 "}, 2, 4, {2, 3, 4}},    // blanks around a number
        {{"-p", "4294967295"}, -1, -1, {}},       // page 0xFFFFFFFF as "%ld" shows it
    };
    for (const auto& c : cases) {
        std::string trace;
        // The options joined by blanks name the failing case, as the cases carry no names of their
        // own.
        for (const auto& o : c.opts) trace += o + " ";
        SCOPED_TRACE(trace);
        vektest::scratch_dir dir;
        const std::string dat = dir.file("six.dat");
        data_file(dat, 6);
        auto r = dump(dir, dat, c.opts);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string b = banner(dat, c.first, c.last);
        // The pair -1, -1 marks the case of page 4294967295. `banner` takes a negative first page
        // as all pages mode, so it cannot build this text itself; the banner for pages 0 and 0 is
        // made and its two numbers are replaced.
        if (c.first == -1 && c.last == -1) {
            b = banner(dat, 0, 0);
            b.replace(b.find("= 0\n"), 4, "= -1\n");
            // The same call reaches the second number, because the first one now reads "= -1" and
            // no longer matches.
            b.replace(b.find("= 0\n"), 4, "= -1\n");
        }
        EXPECT_EQ(r.text.substr(0, b.size()), b);
        EXPECT_EQ(dumped_pages(r.text), c.pages);
    }
}

// With no name left after the options the status is 1, with one name it is 2. The data file
// exists, so a status of 2 comes from the missing dump file name and not from a file that cannot
// be opened.
TEST(DumpCommandLine, MissingNamesEndWithoutWriting) {
    vektest::scratch_dir dir;
    const std::string dat = dir.file("a.dat");
    data_file(dat, 1);
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{}, 1},
        {{"-a"}, 1},
        {{dat}, 2},
        // -p takes the two arguments after it as its numbers, which leaves
        // one name only.
        {{"-p", "5", "6", dat}, 2},
        {{"-P"}, 2},  // an upper-case P is a name
        {{"-A"}, 2},
    };
    for (const auto& c : cases) {
        // The run gets the scratch directory as its last argument and not through `dump`, which
        // would supply both names and so hide the case under test.
        auto r = vektest::run(vektest::program("vekdump"), c.args, dir.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "usage: vekdump DATAFILE DUMPFILE [-a] [-p FIRST [LAST]]\n");
        EXPECT_FALSE(vektest::exists(dir.file("out.dmp")));
    }
}

TEST(DumpWalk, ShortFileGivesTheBannerAndTwoNewlines) {
    vektest::scratch_dir dir;
    const std::string dat = dir.file("short.dat");
    // One byte less than a page: there is no whole page 0 to read, so the walk has nothing to
    // title. The run still counts as a success.
    vektest::write_bytes(dat, bytes_t(4095, 0));
    auto r = dump(dir, dat, {"-a"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.text, banner(dat, -1, 0) + "\n\n");
}

TEST(DumpWalk, PartialLastPageEndsTheWalk) {
    vektest::scratch_dir dir;
    const std::string dat = dir.file("part.dat");
    data_file(dat, 3);
    auto bytes = vektest::read_bytes(dat);
    // Cutting 10 bytes leaves page 2 incomplete, while page 0 still records three pages. The walk
    // must go by what it can read and not by that count.
    bytes.resize(bytes.size() - 10);
    vektest::write_bytes(dat, bytes);
    auto r = dump(dir, dat, {"-a"});
    EXPECT_EQ(dumped_pages(r.text), (std::vector<long>{0, 1}));
}

TEST(DumpWalk, IndexTypePageEndsTheWalkAfterItsTitle) {
    vektest::scratch_dir dir;
    const std::string dat = dir.file("idx.dat");
    // Page 3 is a good data page behind the index page. Its title would appear if the walk merely
    // skipped page 2, so its absence shows that the walk ended.
    std::vector<page_builder> pages{page0(4, two_ints()), page_builder(1), page_builder(2, ft_index),
                                    page_builder(3)};
    pages[1].add(0, data_record(0, {1, 0, 0, 0, 0, 0, 0}));
    write_file(dat, pages);
    auto r = dump(dir, dat, {"-a"});
    EXPECT_EQ(dumped_pages(r.text), (std::vector<long>{0, 1, 2}));
    // `page_title` does not fit here, since it goes on to the slot count, which this page does not
    // get. The text ends with the bare title and newlines.
    const std::string tail = "\n" + std::string(80, '-') + "\n\n    Data File Page 2\n\n\n\n";
    // This must stop the test before the next line: if the dump were shorter than the tail, the
    // unsigned subtraction would wrap and `substr` would throw.
    ASSERT_GE(r.text.size(), tail.size());
    EXPECT_EQ(r.text.substr(r.text.size() - tail.size()), tail);
}

TEST(DumpWalk, TemporaryDataPagesAreDumped) {
    vektest::scratch_dir dir;
    const std::string dat = dir.file("tmp.dat");
    // The temporary page holds no records, so its title must show a slot count of 0 and be
    // followed by nothing but newlines.
    write_file(dat, {page0(2, two_ints()), page_builder(1, ft_temp_data)});
    auto r = dump(dir, dat, {"-a"});
    EXPECT_NE(r.text.find(page_title(1, 0) + "\n\n\n\n"), std::string::npos);
}

TEST(DumpWalk, UnreadableDescriptionPageEndsTheWalk) {
    // Before the walk: the description of table 0 lies past the end of the
    // file, so no page is dumped.
    {
        vektest::scratch_dir dir;
        const std::string dat = dir.file("d.dat");
        // The directory entry of table 0 points to page 9, slot 0, in a file of two pages. The
        // description in slot 3 of page 0 is still written, but no entry leads to it.
        page_builder p0 = page0(2, two_ints(), 1, {make_rid(9, 0)});
        write_file(dat, {p0, page_builder(1)});
        auto r = dump(dir, dat, {"-a"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.text, banner(dat, -1, 0) + "\n\n");
    }
    // During the walk: a row of table 1, whose description page is missing,
    // ends the walk after its page (unless a later lookup on the page
    // succeeds).
    {
        vektest::scratch_dir dir;
        const std::string dat = dir.file("d.dat");
        // Table 0 keeps its usual description, so the walk can start; only table 1 points to the
        // missing page 9.
        std::vector<page_builder> pages{page0(3, two_ints(), 2, {tdesc_rid0, make_rid(9, 0)}), page_builder(1),
                                        page_builder(2)};
        pages[1].add(0, data_record(0, {2, 0, 0, 0, 0, 0, 0}));
        // The row of table 1 comes last on the page. With a row of table 0 after it, a lookup
        // could succeed again and the walk would go on to page 2.
        pages[1].add(1, data_record(1, {1, 0, 0, 0, 0, 0, 0}));
        write_file(dat, pages);
        auto r = dump(dir, dat, {"-a"});
        EXPECT_EQ(dumped_pages(r.text), (std::vector<long>{0, 1}));
        EXPECT_NE(r.text.find("Table Token = 1\n\n\t\t\t    Damaged Record due to Bad Table Description\n\n\n\n"),
                  std::string::npos);
    }
}

// Each case damages page 1 of a three-page file and looks for the message in the dump. Page 2 must
// still be titled: damage of this kind costs the rest of one page and does not end the walk.
TEST(DumpWalk, PageGeometryPastThePageIsReportedNotRead) {
    struct Case {
        const char* name;
        void (*damage)(page_builder&);
        std::string text;
    } cases[] = {
        {"data page header past the page", [](page_builder& p) {
             auto h = p.header();
             // An offset of 4080 leaves too little room for the data page header before the end of
             // the page.
             h.begoff = 4080;
             p.set_header(h);
         },
         "\n    Data File Page 1\n\n\n\t*** Data Page Header Exceeds Page Boundary ***\n\n"},
        {"slot directory past the page", [](page_builder& p) {
             // The page claims 3000 slots, more than fit. Entries 0 to 2012 are marked free and
             // print as deleted records; slot 2013 is the first past the page, and there the
             // message must stand in place of an entry.
             store_u16(p.bytes, pagehdr_offset, 3000);
             for (std::uint32_t s = 0; s < 2013; ++s) set_slot_entry(p.bytes, s, slot_free);
         },
         "\n\n\t\tSlot 2012:\n\t\t\tDeleted Record\n\n\n\t\tSlot 2013:"
         "\n\t\t\t*** Slot Directory Exceeds Page Boundary ***\n\n"},
        {"data area shorter than its header", [](page_builder& p) {
             auto h = p.header();
             // A length of 10 does not even cover the header of the data area, so the record added
             // next cannot lie inside it and its slot is reported as invalid.
             h.datlen = 10;
             p.set_header(h);
             p.add(0, data_record(0, {1, 0, 0, 0, 0, 0, 0}));
         },
         "\n\n\t\tSlot 0:\n\t\t\tInvalid Slot Entry\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vektest::scratch_dir dir;
        const std::string dat = dir.file("g.dat");
        page_builder p1(1);
        c.damage(p1);
        write_file(dat, {page0(3, two_ints()), p1, page_builder(2)});
        auto r = dump(dir, dat, {"-a"});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.text.find(c.text), std::string::npos) << r.text;
        EXPECT_EQ(dumped_pages(r.text), (std::vector<long>{0, 1, 2}));
    }
}

TEST(DumpFiles, SecondRunAppendsASecondDump) {
    vektest::scratch_dir dir;
    const std::string dat = dir.file("app.dat"), out = dir.file("app.dmp");
    data_file(dat, 2);
    // The program is run directly because `dump` removes the dump file first, which would hide the
    // appending.
    ASSERT_EQ(vektest::run(vektest::program("vekdump"), {dat, out, "-a"}).status, 0);
    const std::string once = vektest::read_text(out);
    ASSERT_EQ(vektest::run(vektest::program("vekdump"), {dat, out, "-a"}).status, 0);
    EXPECT_EQ(vektest::read_text(out), once + once);
}

namespace {

// Sizes of the dump file seen at each read of the data file.
std::string watched_dump;
// An entry of -1 means that the dump file could not be looked up at that read. These are globals
// because `watching_read` has no parameter through which they could be passed.
std::vector<long> sizes_at_read;

// Notes the size of the dump file first and then does the real read. The size on disk counts only
// text already handed to the system, so text still held in the program's memory does not show.
ssize_t watching_read(int fd, void* buf, std::size_t n) {
    struct stat s;
    sizes_at_read.push_back(::stat(watched_dump.c_str(), &s) == 0 ? long(s.st_size) : -1);
    // The call goes to the POSIX services by name. Going through the installed services would lead
    // back to this function without end.
    return vek::posix_os_services().read(fd, buf, n);
}

}  // namespace

// A run that dies part-way (killed, power lost) must leave on disk the dump
// of every page finished before: each page's text is written before the
// next page is read.
TEST(DumpFiles, EachPageIsWrittenBeforeTheNextIsRead) {
    vektest::scratch_dir dir;
    const std::string dat = dir.file("w.dat");
    data_file(dat, 3);
    watched_dump = dir.file("w.dmp");
    sizes_at_read.clear();
    // A copy of the real services with only `read` exchanged, so opening, writing and closing work
    // as usual. The program runs inside the test process here, since a child process would not see
    // the exchange.
    vek::os_services seam = vek::posix_os_services();
    seam.read = watching_read;
    std::string a0 = "vekdump", a1 = dat, a2 = watched_dump, a3 = "-a";
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data()};
    const vek::os_services* real = vek::set_os_services(&seam);
    const std::int16_t status = vekdump_run(4, argv);
    // The real services go back before the first assertion. A failed ASSERT leaves the test at
    // once, and the installed pointer would then refer to `seam` after its life has ended.
    vek::set_os_services(real);
    ASSERT_EQ(status, 0);
    const std::string text = vektest::read_text(watched_dump);
    const std::string sep = "\n" + std::string(80, '-') + "\n\n    Data File Page ";
    for (const char* page : {"1\n", "2\n"}) {
        // The offset of a page's separator equals the size of the dump file when all text before
        // that page, and nothing more, is written. One read must have seen exactly that size. A
        // missing title gives -1 here, which the next line catches.
        const long before_title = long(text.find(sep + page));
        ASSERT_GT(before_title, 0);
        EXPECT_TRUE(std::find(sizes_at_read.begin(), sizes_at_read.end(), before_title) != sizes_at_read.end())
            << "no read found the dump ending before page " << page;
    }
    // The read that meets the end of the file finds all but the closing newlines written.
    ASSERT_FALSE(sizes_at_read.empty());
    EXPECT_EQ(sizes_at_read.back(), long(text.size()) - 2);
}

TEST(DumpFiles, DumpNeverGoesIntoTheDataFile) {
    vektest::scratch_dir dir;
    const std::string dat = dir.file("same.dat");
    data_file(dat, 2);
    const auto before = vektest::read_bytes(dat);
    // A hard link gives the same file a second name, so comparing the names cannot tell that the
    // two are one.
    ASSERT_EQ(::link(dat.c_str(), dir.file("other.dat").c_str()), 0);
    struct Case {
        std::string dat, dmp;
    } cases[] = {
        {"same.dat", "SAME.dat"},          // names equal once upper-cased
        {"same.dat", "./same.dat"},        // another spelling of the same file
        {"same.dat", dir.file("other.dat")},  // a second link to it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dmp);
        // Dumps are appended, so the file left by the case before would satisfy the comparison
        // below even if this case wrote nothing.
        std::remove(dir.file("$DATFILE.DMP").c_str());
        auto r = vektest::run(vektest::program("vekdump"), {c.dat, c.dmp}, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(vektest::read_bytes(dat), before);
        EXPECT_EQ(vektest::read_text(dir.file("$DATFILE.DMP")).substr(0, 300),
                  (banner("same.dat", 0, 0) + page_title(0, 4)).substr(0, 300));
    }
}

TEST(DumpFiles, LowerCasePathsAreOpenedAsGivenAndShownUpperCased) {
    vektest::scratch_dir dir;
    const std::string dat = dir.file("lower.dat");
    data_file(dat, 1);
    auto r = dump(dir, dat);
    EXPECT_EQ(r.status, 0);
    std::string up = dat;
    // The cast matters for path bytes above 127: passing a negative value to `std::toupper` is
    // undefined.
    for (char& ch : up) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_NE(r.text.find("Data File = " + up + "\n"), std::string::npos);
    EXPECT_EQ(dumped_pages(r.text), (std::vector<long>{0}));
}

TEST(DumpFailures, EndWithStatusOneAndAReasonOnStandardError) {
    vektest::scratch_dir dir;
    const std::string dat = dir.file("f.dat");
    data_file(dat, 2);
    ::mkdir(dir.file("adir").c_str(), 0755);
    struct Case {
        const char* name;
        std::string dat, dmp;
        std::string err;
        // Tells at what stage the run fails. A missing data file still leaves an empty dump file
        // behind, while a directory given as data file is turned away before the dump file is
        // made.
        bool dump_created;
    } cases[] = {
        {"missing data file", dir.file("missing.dat"), dir.file("m.dmp"),
         "vekdump: cannot open " + dir.file("missing.dat") + ": No such file or directory\n", true},
        {"dump file in a missing directory", dat, dir.file("no/such.dmp"),
         "vekdump: cannot open " + dir.file("no/such.dmp") + ": No such file or directory\n", false},
        {"data file is a directory", dir.file("adir"), dir.file("d.dmp"),
         "vekdump: " + dir.file("adir") + " is a directory, not a regular file\n", false},
        {"full disk", dat, "/dev/full", "vekdump: cannot write /dev/full: disk full\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = vektest::run(vektest::program("vekdump"), {c.dat, c.dmp, "-a"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        // /dev/full exists whatever the run does, so its presence says nothing.
        if (c.dmp != "/dev/full") {
            EXPECT_EQ(vektest::exists(c.dmp), c.dump_created);
        }
    }
    // Nothing reached the dump file when the data file is missing.
    EXPECT_EQ(vektest::read_text(dir.file("m.dmp")), "");
}
