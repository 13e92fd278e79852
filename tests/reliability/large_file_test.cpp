// SPDX-License-Identifier: Apache-2.0
// Files beyond 4 GiB: a data file of more than 2^20 pages with a damaged
// page past that bound, and a sparse index file whose only faulty page lies
// past it. Every program must read, check, change and dump those pages at
// their 64-bit offsets.
//
// The data file is written whole, mostly of empty data pages (about 4.3 GB on
// the temporary directory's disk: the table verifier reports every page that
// is not a valid page, so holes would not do); the index file is sparse (its pages beyond the maps'
// counts are free and not checked). Skipped when the disk has too little room.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "format/formats.hpp"
#include "relfiles.hpp"

namespace {

constexpr std::uint64_t far_page = (1u << 20) + 37;  // the damaged data page and the faulty index page
constexpr std::uint64_t data_pages = far_page + 3;
constexpr std::uint32_t map_step = 16001;             // index free page maps lie on multiples of this

void write_all(int fd, const std::uint8_t* p, std::size_t n) {
    while (n) {
        ssize_t w = ::write(fd, p, n);
        ASSERT_GT(w, 0) << "write failed";
        p += w;
        n -= std::size_t(w);
    }
}

void put_page(int fd, std::uint64_t n, const vek::page& pg) {
    ASSERT_EQ(::pwrite(fd, pg.data(), vek::page_size, off_t(vek::page_offset(n))), ssize_t(vek::page_size));
}

vek::page with_number(vek::page pg, std::uint64_t n) {
    vek::store_u32(pg.bytes, 16, std::uint32_t(n));
    return pg;
}

class LargeFiles : public testing::Test {
protected:
    vektest::scratch_dir dir;
    vektest::scratch_dir gen;
    std::string dat = dir.file("SQL00001.DAT");
    std::string inx = dir.file("SQL00001.INX");
    std::string small_dat = gen.file("SQL00001.DAT");
    std::vector<vek::page> base;  // the vekgen table's pages
    vek::page empty;              // a data page without slots

    // The page that stands at `n` in the large data file: the table's own
    // pages first, then empty data pages, with a copy of its page 500 (the
    // free space control page) on every multiple of 500 and copies of its
    // data pages around the far page.
    vek::page data_page(std::uint64_t n) const {
        if (n < base.size()) return base[n];
        if (n % 500 == 0) return with_number(base[500], n);
        if (n + 1 >= far_page && n <= far_page + 1) return with_number(base[1 + n % 400], n);
        return with_number(empty, n);
    }

    void SetUp() override {
        struct statvfs fs;
        if (statvfs(dir.path().c_str(), &fs) != 0 ||
            std::uint64_t(fs.f_bavail) * fs.f_frsize < data_pages * vek::page_size + (6ull << 30))
            GTEST_SKIP() << "not enough room on the temporary directory's disk";
        auto r = vektest::run(vektest::program("vekgen"), {"-n", "15000", gen.path()});
        ASSERT_EQ(r.status, 0) << r.err;
        base = relfix::pages_of(small_dat);
        ASSERT_GT(base.size(), 501u);
        empty = base[1];
        vek::dms_pagehdr h{};
        h.tot_free_sp = vek::psize;
        h.free_blk_ptr = vek::psize - 1;
        vek::set_data_page_header(empty.bytes, h);
    }

    void write_data_file() {
        int fd = ::open(dat.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        std::vector<std::uint8_t> block;
        for (std::uint64_t n = 0; n < data_pages; ++n) {
            vek::page pg = data_page(n);
            if (n == 0) {
                // The data file header record counts the file's pages.
                const std::uint16_t slot0 = vek::load_u16(pg.bytes, vek::slot_entry_offset(0));
                vek::store_u32(pg.bytes, vek::blk_offset + slot0 + 4, std::uint32_t(data_pages));
            }
            block.insert(block.end(), pg.bytes.begin(), pg.bytes.end());
            if (block.size() >= (4u << 20) || n + 1 == data_pages) {
                write_all(fd, block.data(), block.size());
                block.clear();
            }
        }
        ::close(fd);
        relfix::break_tail(dat, std::uint32_t(far_page));
    }

    // The index: the table's own index file, then free page maps on every
    // multiple of 16001 that count no page, but the last, which counts pages
    // up to the far page and marks only it as used. The far page is a copy of
    // a node page with a wrong file token; every other page is a hole.
    void write_index_file() {
        relfix::copy_file(gen.file("SQL00001.INX"), inx);
        const auto idx = relfix::pages_of(inx);
        int fd = ::open(inx.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const std::size_t map = vek::pagehdr_offset;  // the map follows the page header
        const std::size_t counts = map + sizeof(vek::SQLI_VHDR);
        const std::size_t bits = map + sizeof(vek::SQLI_FRPGMAP_HDR);
        for (std::uint64_t m = map_step; m <= far_page; m += map_step) {
            vek::page pg = with_number(idx[0], m);
            std::fill(pg.bytes.begin() + std::ptrdiff_t(bits), pg.bytes.begin() + std::ptrdiff_t(bits + 4000), 0);
            std::uint16_t pagecnt = 0, usedcnt = 0;
            if (far_page - m < map_step) {
                const std::uint32_t j = std::uint32_t(far_page - m);
                pagecnt = std::uint16_t(j);
                usedcnt = 1;
                pg.bytes[bits + (j - 1) / 4] = std::uint8_t(0x80 >> (2 * ((j - 1) % 4)));
            }
            vek::store_u16(pg.bytes, counts, pagecnt);
            vek::store_u16(pg.bytes, counts + 2, usedcnt);
            vek::store_u16(pg.bytes, counts + 4, 0);
            put_page(fd, m, pg);
        }
        vek::page far = with_number(idx[3], far_page);
        vek::store_u16(far.bytes, 20, 7);  // file token 7, not 1
        put_page(fd, far_page, far);
        ::close(fd);
    }
};

TEST_F(LargeFiles, DataFileBeyond4GiBIsCheckedDumpedRepairedAndRebuiltAtItsOffsets) {
    write_data_file();
    ASSERT_GT(vektest::file_size(dat), 1ull << 32);
    const std::string far = std::to_string(far_page);
    const vek::page damaged = vektest::read_page(dat, far_page);

    // The table verifier walks every page and finds the one fault far out.
    auto r = vektest::run(vektest::program("vektblverify"), {"ORDERS", dat, dir.file("tbl.txt"), "0"});
    EXPECT_EQ(r.status, 4);
    const std::string tbl = vektest::read_text(dir.file("tbl.txt"));
    EXPECT_NE(tbl.find("\n  Page " + far + ":  "), std::string::npos);
    EXPECT_NE(tbl.find("Pages inspected:  " + std::to_string(data_pages)), std::string::npos);
    EXPECT_EQ(tbl.find("Page " + std::to_string(far_page % (1u << 20)) + ":"), std::string::npos);

    // The dump of the far page shows the records of the page it was copied from.
    r = vektest::run(vektest::program("vekdump"), {dat, dir.file("far.dmp"), "-p", far, far});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::uint64_t src = 1 + far_page % 400;
    r = vektest::run(vektest::program("vekdump"), {small_dat, dir.file("src.dmp"), "-p", std::to_string(src)});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string far_dump = vektest::read_text(dir.file("far.dmp"));
    const std::string src_dump = vektest::read_text(dir.file("src.dmp"));
    const auto body = [](const std::string& d) { return d.substr(std::min(d.find("\tSlot Count ="), d.size())); };
    EXPECT_NE(far_dump.find("Data File Page " + far + "\n"), std::string::npos);
    EXPECT_GT(body(src_dump).size(), 1000u);
    EXPECT_EQ(body(far_dump), body(src_dump));

    // The inspector repairs the far page where it lies and lists it.
    r = vektest::run(vektest::program("vekscan"), {dat, dir.file("scan.txt"), "0", "0"});
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(vektest::read_text(dir.file("scan.txt")).find("\n\n\nError in page " + far + ": "), std::string::npos);
    std::vector<std::uint32_t> listed;
    ASSERT_TRUE(relfix::read_dep(dir.file("SQL00001.DEP"), listed));
    EXPECT_EQ(listed, std::vector<std::uint32_t>{std::uint32_t(far_page)});
    const vek::page repaired = vektest::read_page(dat, far_page);
    EXPECT_NE(repaired.bytes, damaged.bytes);
    EXPECT_EQ(vek::load_u32(repaired.bytes, 16), far_page);
    const std::vector<std::uint8_t> stamp{0, 0, 0, 0, 1, 0};
    EXPECT_TRUE(std::equal(stamp.begin(), stamp.end(), repaired.bytes.begin() + 10));
    EXPECT_TRUE(std::equal(stamp.begin(), stamp.end(), repaired.bytes.end() - 6));
    for (std::uint64_t n : {far_page - 1, far_page + 1, far_page % (1u << 20)})
        EXPECT_EQ(vektest::read_page(dat, n).bytes, data_page(n).bytes) << "page " << n;

    // The reconstructor frees the far page's discarded slots in place.
    r = vektest::run(vektest::program("vekrebuild"),
                     {dat, "1", "+ORDER_ID+PART_CODE-ORDER_DATE+QTY", dir.file("reb.txt"), "0"});
    EXPECT_EQ(r.status, 2) << vektest::read_text(dir.file("reb.txt"));
    const vek::page rebuilt = vektest::read_page(dat, far_page);
    const std::uint16_t slots = vek::load_u16(rebuilt.bytes, vek::pagehdr_offset);
    ASSERT_GT(slots, 0);
    for (std::uint16_t s = 0; s < slots; ++s)
        EXPECT_EQ(vek::load_u16(rebuilt.bytes, vek::slot_entry_offset(s)), 0xFFFF) << "slot " << s;
    EXPECT_EQ(vek::load_u16(repaired.bytes, vek::slot_entry_offset(0)), 0xFEFE);
    EXPECT_EQ(vek::load_u32(rebuilt.bytes, 16), far_page);
    EXPECT_EQ(vektest::read_page(dat, far_page + 1).bytes, data_page(far_page + 1).bytes);
    EXPECT_EQ(vektest::file_size(dat), data_pages * vek::page_size);

    // A partial page beyond 4 GiB is reported under its own number and cut
    // off at its 64-bit offset (one page checked, with /P).
    {
        int fd = ::open(dat.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        const std::vector<std::uint8_t> tail(100, 0x41);
        write_all(fd, tail.data(), tail.size());
        ::close(fd);
    }
    r = vektest::run(vektest::program("vekscan"),
                     {dat, dir.file("cut.txt"), "0", "0", "/P:" + std::to_string(data_pages - 1)});
    EXPECT_EQ(r.status, 2);
    const std::string cut = vektest::read_text(dir.file("cut.txt"));
    EXPECT_NE(cut.find("\n\n\nError in page " + std::to_string(data_pages) + ": "), std::string::npos);
    EXPECT_NE(cut.find("The last page contains 100 bytes of data."), std::string::npos);
    EXPECT_EQ(vektest::file_size(dat), data_pages * vek::page_size);

    // Checked again, the table has no fault left.
    r = vektest::run(vektest::program("vektblverify"), {"ORDERS", dat, dir.file("tbl2.txt"), "0"});
    EXPECT_EQ(r.status, 0) << vektest::read_text(dir.file("tbl2.txt")).substr(0, 2000);
}

TEST_F(LargeFiles, SparseIndexFileBeyond4GiBIsWalkedToItsFarFault) {
    write_index_file();
    ASSERT_GT(vektest::file_size(inx), 1ull << 32);
    auto r = vektest::run(vektest::program("vekidxverify"), {inx, dir.file("idx.txt")});
    EXPECT_EQ(r.status, 4);
    const std::string rpt = vektest::read_text(dir.file("idx.txt"));
    EXPECT_NE(rpt.find("\n  Page " + std::to_string(far_page) + ":  Incorrect File Token in BPS Header"),
              std::string::npos)
        << rpt.substr(0, 3000);
    EXPECT_NE(rpt.find("Pages inspected:  " + std::to_string(far_page + 1)), std::string::npos);
    EXPECT_TRUE(vektest::exists(dir.file("SQL00001.EIX")));
}

}  // namespace
