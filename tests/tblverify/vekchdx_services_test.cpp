// SPDX-License-Identifier: Apache-2.0
// The verifiers' page services: reading pages by walk and by number, the
// dump line layout, report writes on a full device, and the EIX rename.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/e2e.hpp"
#include "vekchdx.hpp"
#include "vekrros2.hpp"

namespace {

using namespace vek;

// One read of page `pagenum` from a file of `file_len` bytes, with the return code and error line
// it must give.
struct read_case {
    std::uint64_t file_len;
    std::uint32_t pagenum;
    char read_type;
    std::int16_t rc;
    const char* emsg;  // nullptr: left as it was
};

TEST(PageServices, ReadsWholePagesAndTellsTheEndFromATruncatedPage) {
    // A walk that asks for a page starting exactly at the end of the file gets -1, the normal end;
    // a read by page number gets -2 there. With 2 * 4096 + 100 bytes, page 2 starts at 8192 and
    // has only 100 bytes, so a walk gets -2 as well.
    const read_case cases[] = {
        {3 * 4096, 2, rt_table_walk, 0, nullptr},
        {3 * 4096, 3, rt_table_walk, -1, nullptr},
        {3 * 4096, 3, rt_index_walk, -1, nullptr},
        {3 * 4096, 3, rt_table_page, -2, "\n  Page 3:  Table File Prematurely Terminated Mid-page"},
        {3 * 4096, 7, rt_index_page, -2, "\n  Page 7:  Index File Prematurely Terminated Mid-page"},
        {2 * 4096 + 100, 2, rt_table_walk, -2, "\n  Page 2:  Table File Prematurely Terminated Mid-page"},
        {2 * 4096 + 100, 2, rt_index_walk, -2, "\n  Page 2:  Index File Prematurely Terminated Mid-page"},
        {0, 0, rt_table_page, -2, "\n  Page 0:  Table File Prematurely Terminated Mid-page"},
        {0, 0, rt_table_walk, -1, nullptr},
    };
    for (const auto& c : cases) {
        vektest::scratch_dir d;
        std::vector<std::uint8_t> data(c.file_len);
        // Page i is filled with i + 1, so the first byte read names the page, and no page looks
        // like the zeroed buffer.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i / 4096 + 1);
        vektest::write_bytes(d.file("f"), data);
        std::FILE* f = std::fopen(d.file("f").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        std::uint8_t buf[4096] = {};
        // The preset text shows whether the read wrote to `emsg`: cases without an error line must
        // leave it alone.
        char emsg[emsg_size] = "untouched";
        EXPECT_EQ(vekchdx_read_pg(f, buf, c.pagenum, c.read_type, emsg), c.rc) << c.pagenum << " " << c.file_len;
        EXPECT_STREQ(emsg, c.emsg ? c.emsg : "untouched");
        if (c.rc == 0) {
            EXPECT_EQ(buf[0], c.pagenum + 1);
        }
        std::fclose(f);
    }
}

TEST(PageServices, ReadFailureIsAnIoErrorNotTheEnd) {
    vektest::scratch_dir d;
    // Reading a directory fails outright: that is no end of the walk.
    std::FILE* f = std::fopen(d.path().c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::uint8_t buf[4096];
    char emsg[emsg_size] = "";
    EXPECT_EQ(vekchdx_read_pg(f, buf, 0, rt_table_walk, emsg), -2);
    EXPECT_STREQ(emsg, "\n  Page 0:  Table File Read I/O Error");
    EXPECT_EQ(vekchdx_read_pg(f, buf, 1, rt_index_walk, emsg), -2);
    EXPECT_STREQ(emsg, "\n  Page 1:  Index File Read I/O Error");
    std::fclose(f);
}

// A stream over a file whose reads fail once `fail_at` bytes were given.
struct failing_file {
    std::FILE* inner;
    // `given` counts the bytes handed out over the stream's life, not a position: a seek does not
    // lower it, and pages read twice count twice.
    std::uint64_t given = 0, fail_at;
};
// The read callback for fopencookie: 0 means end of file, -1 with errno set means an error. A
// request that crosses the limit is cut short first: with `fail_at` 20480 and 16384 given, a
// request for 8192 yields 4096 bytes, and the next call fails.
ssize_t failing_read(void* c, char* buf, std::size_t n) {
    auto* ff = static_cast<failing_file*>(c);
    if (ff->given >= ff->fail_at) {
        errno = EIO;
        return -1;
    }
    if (n > ff->fail_at - ff->given) n = std::size_t(ff->fail_at - ff->given);
    const std::size_t got = std::fread(buf, 1, n, ff->inner);
    ff->given += got;
    return ssize_t(got);
}
// The seek callback must store the resulting absolute position in `*pos`, whatever `whence` was,
// because stdio takes its own position from there.
int failing_seek(void* c, off64_t* pos, int whence) {
    auto* ff = static_cast<failing_file*>(c);
    if (fseeko(ff->inner, off_t(*pos), whence) != 0) return -1;
    *pos = off64_t(ftello(ff->inner));
    return 0;
}
// Closing the outer stream closes `inner` too, so callers close just the stream they got from
// open_failing.
int failing_close(void* c) { return std::fclose(static_cast<failing_file*>(c)->inner); }

// The stream keeps the address of `ff` as its cookie, so `ff` must stay in place until the stream
// is closed.
std::FILE* open_failing(const std::string& path, std::uint64_t fail_at, failing_file& ff) {
    ff = failing_file{std::fopen(path.c_str(), "rb"), 0, fail_at};
    if (!ff.inner) return nullptr;
    return fopencookie(&ff, "rb", cookie_io_functions_t{failing_read, nullptr, failing_seek, failing_close});
}

// The walk reads 16 pages at a time; each page has the outcome, error line
// and bytes a read of that page alone gives, at every place a run can end,
// also when the walk's stream is sought elsewhere between two pages (as the
// index verifier does to read a map or root page).
TEST(PageServices, WalkGivesEachPageAsAPageReadDoes) {
    constexpr std::uint64_t P = 4096;
    // Lengths around the 16-page runs: empty, less than a page, exactly one run, one page or 100
    // bytes into the next, one byte short of two runs, and a partial page 33.
    const std::uint64_t lengths[] = {0, 100, P, 16 * P, 17 * P, 16 * P + 100, 32 * P - 1, 33 * P + 4000};
    // The largest 64-bit value, which `given` cannot reach with these files, so such a stream does
    // not fail.
    const std::uint64_t no_fault = ~std::uint64_t(0);
    const std::uint64_t faults[] = {no_fault, 0, 5 * P, 16 * P, 20 * P + 7};
    for (const std::uint64_t len : lengths) {
        for (const std::uint64_t fail_at : faults) {
            for (const char rt : {rt_table_walk, rt_index_walk}) {
                SCOPED_TRACE(testing::Message() << "length " << len << " failing at " << fail_at << " type " << int(rt));
                vektest::scratch_dir d;
                std::vector<std::uint8_t> data(len);
                // The bytes depend on page and offset. As 4096 leaves 80 when divided by 251, each
                // page also starts at a different point of the 251-byte cycle, so a page from the
                // wrong place does not compare equal.
                for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i / 4096 * 7 + i % 251);
                vektest::write_bytes(d.file("f"), data);
                // Each stream has a fault counter of its own; with a shared one, reads by page
                // would use up the bytes the walk may still get.
                failing_file fa, fb;
                std::FILE* a = open_failing(d.file("f"), fail_at, fa);
                std::FILE* b = open_failing(d.file("f"), fail_at, fb);
                ASSERT_TRUE(a && b);
                walk_pages walk;
                std::int16_t rc = 0;
                // The longest file has 33 whole pages and part of another, so 40 rounds are enough
                // for every walk to end with a nonzero code.
                for (std::uint32_t n = 0; rc == 0 && n < 40; ++n) {
                    const page* view = nullptr;
                    char emsg_walk[emsg_size] = "untouched", emsg_page[emsg_size] = "untouched";
                    std::uint8_t alone[4096];
                    rc = vekchdx_walk_pg(a, walk, view, n, rt, emsg_walk);
                    ASSERT_EQ(rc, vekchdx_read_pg(b, alone, n, rt, emsg_page)) << "page " << n;
                    EXPECT_STREQ(emsg_walk, emsg_page) << "page " << n;
                    if (rc == 0) {
                        ASSERT_NE(view, nullptr);
                        EXPECT_EQ(std::memcmp(view->data(), alone, 4096), 0) << "page " << n;
                    }
                    // After pages 4, 9, 14 and so on, the walk's stream is moved by reading page
                    // 0. This is left out when a fault is set, since the extra 4096 bytes would
                    // count towards `fail_at` on this stream alone and the two would fail at
                    // different pages.
                    if (rc == 0 && n % 5 == 4 && fail_at == no_fault) {
                        std::uint8_t other[4096];
                        ASSERT_EQ(vekchdx_read_pg(a, other, 0, rt_index_page, emsg_page), 0);
                    }
                }
                EXPECT_NE(rc, 0) << "the walk did not end";
                std::fclose(a);
                std::fclose(b);
            }
        }
    }
}

bool on_page_boundary(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % 4096 == 0; }

// The walk's reads land on whole pages of memory whatever was allocated
// before its buffer (a name of any length, say).
TEST(PageServices, WalkReadsIntoMemoryOnAPageBoundary) {
    vektest::scratch_dir d;
    std::vector<std::uint8_t> data(20 * 4096);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i / 4096 + 1);
    vektest::write_bytes(d.file("f"), data);
    for (std::size_t before = 1; before < 200; before += 37) {
        SCOPED_TRACE(testing::Message() << before << " bytes allocated before");
        const std::string name(before, 'x');  // on the heap, just before the buffer
        std::FILE* f = std::fopen(d.file("f").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        walk_pages walk;
        char emsg[emsg_size];
        // Twenty pages go past the first run of 16, so the boundary is also checked after the
        // buffer is filled again.
        for (std::uint32_t n = 0; n < 20; ++n) {
            const page* view = nullptr;
            ASSERT_EQ(vekchdx_walk_pg(f, walk, view, n, rt_table_walk, emsg), 0);
            EXPECT_TRUE(on_page_boundary(view)) << "page " << n;
            EXPECT_EQ(view->bytes[0], n + 1);
        }
        std::fclose(f);
    }
}

TEST(PageServices, PageBufferKeepsItsBoundaryAndBytesWhenCopiedAndMoved) {
    page_buffer a(3);
    ASSERT_EQ(a.size(), 3u);
    EXPECT_TRUE(on_page_boundary(a.data()));
    EXPECT_EQ(a[2].bytes[4095], 0) << "new pages are zero";
    // Marks 1, 2 and 3 at byte 7 tell the pages apart in the copy and in the moved buffer.
    for (std::size_t i = 0; i < 3; ++i) a[i].bytes[7] = std::uint8_t(i + 1);
    const page_buffer copy(a);
    EXPECT_TRUE(on_page_boundary(copy.data()));
    EXPECT_NE(copy.data(), a.data());
    page_buffer moved(std::move(a));
    EXPECT_TRUE(a.empty());
    for (const page_buffer* pb : std::initializer_list<const page_buffer*>{&copy, &moved})
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ((*pb)[i].bytes[7], i + 1);
    page_buffer assigned;
    assigned = copy;
    // Allocating on a buffer that holds three pages replaces them: the size becomes 1, not 4, and
    // the mark at byte 7 is gone.
    assigned.allocate(1);
    EXPECT_EQ(assigned.size(), 1u);
    EXPECT_TRUE(on_page_boundary(assigned.data()));
    EXPECT_EQ(assigned[0].bytes[7], 0) << "a new allocation starts from zero pages";
}

TEST(PageServices, DumpLinesHaveTheirFixedLayout) {
    std::uint8_t pg[4096] = {};
    std::memcpy(pg + 50, "ABCDEFGHIJKLMNOP", 16);
    pg[48] = 0x20;
    pg[49] = 0x7B;
    pg[0] = 0xC1;
    pg[1] = 'z';
    pg[4094] = '9';
    std::string out;
    // The second argument is where the line starts in the page (50 is 032 in hex); the third is
    // printed as a second offset, or left blank when it is -1.
    vekchdx_putpage(pg, 50, 0, out);
    EXPECT_EQ(out, "\n  032  000  *4142 4344 4546 4748 494A 4B4C 4D4E 4F50*  " "  *ABCDEFGHIJKLMNOP* ");
    out.clear();
    // This line holds just the two bytes at 48 and 49. The blanks keep the text column where a
    // full line has it, and both the space (20) and the brace (7B) show as dots.
    vekchdx_putpage(pg, 48, -1, out);
    EXPECT_EQ(out, "\n  030       *207B*" + std::string(37, ' ') + "  *..*" + std::string(15, ' '));
    out.clear();
    vekchdx_putpage(pg, 0, -1, out);
    EXPECT_EQ(out, "\n  000       *C17A 0000 0000 0000 0000 0000 0000 0000*" + std::string(2, ' ') +
                       "  *.z..............* ");
    out.clear();
    // From 4082 only 14 bytes remain before the page ends at 4096, so the line stops there and is
    // padded.
    vekchdx_putpage(pg, 4082, 4032, out);
    EXPECT_EQ(out, "\n  FF2  FC0  *0000 0000 0000 0000 0000 0000 3900*" + std::string(7, ' ') + "  *............9.*" +
                       std::string(3, ' '));
    EXPECT_EQ(out.size(), 77u);
}

TEST(PageServices, EixNameReplacesTheLastThreeCharacters) {
    EXPECT_EQ(eix_name("SQL00003.INX"), "SQL00003.EIX");
    EXPECT_EQ(eix_name("X.INX"), "X.EIX");
    EXPECT_EQ(eix_name("INX"), "EIX");
    // A name shorter than three characters has nothing to keep, so the result is the bare suffix.
    EXPECT_EQ(eix_name("AB"), "EIX");
}

// The bytes of a sound index file as the sample generator writes it: only
// an index by its structure is ever renamed.
std::vector<std::uint8_t> generated_index() {
    vektest::scratch_dir g;
    const auto r = vektest::run(vektest::program("vekgen"), {"-n", "5", g.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    return vektest::read_bytes(g.file("SQL00001.INX"));
}

// Thrown in place of ending the process, so that a test can catch the exit status and look at what
// was done before it.
struct exit_called {
    int status;
};

const os_services* real = nullptr;

// Only `exit` is replaced; the other services stay the real ones, so files are really closed and
// renamed.
os_services throwing_exit() {
    os_services s = posix_os_services();
    s.exit = [](int status) { throw exit_called{status}; };
    return s;
}

TEST(PageServices, ReportWriteOnAFullDeviceEndsWithMinusTwoAfterClosingBoth) {
    vektest::scratch_dir d;
    vektest::write_bytes(d.file("SQL00001.INX"), generated_index());
    static const os_services s = throwing_exit();
    real = set_os_services(&s);
    std::FILE* rd = std::fopen(d.file("SQL00001.INX").c_str(), "rb");
    // Opening /dev/full succeeds; writes to it fail with ENOSPC, which stdio may report only when
    // its buffer is flushed.
    std::FILE* rpt = std::fopen("/dev/full", "a");
    ASSERT_TRUE(rd && rpt);
    int status = -1;
    try {
        vekchdx_putout(rd, rpt, d.file("SQL00001.INX").c_str(), rt_index_walk, "\n  some text");
    } catch (const exit_called& e) {
        status = e.status;
    }
    set_os_services(real);
    EXPECT_EQ(status, shell_status(-2));
    // The call closes both streams and clears the caller's pointers, so the test must not close
    // them again.
    EXPECT_EQ(rd, nullptr);
    EXPECT_EQ(rpt, nullptr);
    // An index file read page after page is renamed on the way out.
    EXPECT_TRUE(vektest::exists(d.file("SQL00001.EIX")));
    EXPECT_FALSE(vektest::exists(d.file("SQL00001.INX")));
}

TEST(PageServices, ReportWriteFailingOtherwiseEndsWithMinusSix) {
    static const os_services s = throwing_exit();
    real = set_os_services(&s);
    vektest::scratch_dir d;
    vektest::write_text(d.file("r"), "");
    // There is no input stream here, and the stream opened for reading refuses the write with an
    // error other than a full device.
    std::FILE* rd = nullptr;
    std::FILE* rpt = std::fopen(d.file("r").c_str(), "r");  // not open for writing
    int status = -1;
    try {
        vekchdx_putout(rd, rpt, "SQL00001.DAT", rt_table_walk, "\n  text");
    } catch (const exit_called& e) {
        status = e.status;
    }
    set_os_services(real);
    EXPECT_EQ(status, shell_status(-6));
}

TEST(PageServices, RenameReportsItsOutcomeOnlyWhenAsked) {
    vektest::scratch_dir d;
    const auto index = generated_index();
    vektest::write_bytes(d.file("A.INX"), index);
    std::FILE* idx = nullptr;
    std::FILE* rpt = std::fopen(d.file("rpt").c_str(), "a");
    vekchx_rnm(idx, rpt, d.file("A.INX").c_str(), 'F', 'E');
    vekchx_rnm(idx, rpt, d.file("A.INX").c_str(), 'F', 'E');  // gone now: the rename fails
    vektest::write_bytes(d.file("B.INX"), index);
    // With 'D' as the last argument the file is renamed but no outcome is written, so four calls
    // leave three messages in the report.
    vekchx_rnm(idx, rpt, d.file("B.INX").c_str(), 'F', 'D');
    // A file that is no index by its structure keeps its name.
    vektest::write_text(d.file("C.INX"), "x");
    vekchx_rnm(idx, rpt, d.file("C.INX").c_str(), 'F', 'E');
    // The report is closed before it is read back, so that text still in the stream's buffer
    // reaches the file.
    std::fclose(rpt);
    EXPECT_EQ(vektest::read_text(d.file("rpt")),
              "\n\n  Index Inspection: Index File Successfully Renamed\n\n\n"
              "\n\n  Index Inspection: Error Renaming Index File\n\n\n"
              "\n\n  Index Inspection: Not an Index File, Not Renamed\n\n\n");
    EXPECT_EQ(vektest::read_bytes(d.file("A.EIX")), index);
    EXPECT_EQ(vektest::read_bytes(d.file("B.EIX")), index);
    EXPECT_EQ(vektest::read_text(d.file("C.INX")), "x");
    EXPECT_FALSE(vektest::exists(d.file("C.EIX")));
}

}  // namespace
