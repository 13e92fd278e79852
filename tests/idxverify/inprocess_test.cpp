// SPDX-License-Identifier: Apache-2.0
// The verifier's core called in-process, with the index stream replaced by one
// that counts what is read from it or fails to close.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <string>

#include "idx_builder.hpp"
#include "support/e2e.hpp"
#include "vekidxverify.hpp"
#include "vekrros2.hpp"

namespace {

struct watched_file {
    std::FILE* real = nullptr;
    std::map<std::uint64_t, int> page_reads;  // reads that began at a page's first byte
    std::uint64_t bytes = 0;
    bool fail_close = false;
    bool fail_open = false;  // opening it is refused as if access were denied
};

// The program ended through its clean-up with this status (as the shell sees it).
struct ended {
    int status;
};

watched_file* watched = nullptr;
std::string watched_path;

ssize_t w_read(void* c, char* buf, size_t n) {
    auto* w = static_cast<watched_file*>(c);
    const off_t pos = ftello(w->real);
    const size_t got = std::fread(buf, 1, n, w->real);
    if (got) {
        w->bytes += got;
        if (pos % off_t(vek::page_size) == 0) ++w->page_reads[std::uint64_t(pos) / vek::page_size];
    }
    return ssize_t(got);
}

int w_seek(void* c, off64_t* off, int whence) {
    auto* w = static_cast<watched_file*>(c);
    if (fseeko(w->real, *off, whence) != 0) return -1;
    *off = ftello(w->real);
    return 0;
}

int w_close(void* c) {
    auto* w = static_cast<watched_file*>(c);
    std::fclose(w->real);
    return w->fail_close ? -1 : 0;
}

std::FILE* watching_fopen(const char* path, const char* mode) {
    if (watched_path == path && watched->fail_open) {
        errno = EACCES;
        return nullptr;
    }
    std::FILE* real = vek::posix_os_services().fopen(path, mode);
    if (!real || watched_path != path) return real;
    watched->real = real;
    std::FILE* f = fopencookie(watched, mode, cookie_io_functions_t{w_read, nullptr, w_seek, w_close});
    if (f) std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

class InProcess : public ::testing::Test {
protected:
    void SetUp() override {
        services = vek::posix_os_services();
        services.fopen = watching_fopen;
        services.exit = [](int status) { throw ended{status}; };
        vek::set_os_services(&services);
        watched = &file;
        watched_path = dir.file("SQL00001.INX");
    }
    void TearDown() override {
        vek::set_os_services(nullptr);
        watched = nullptr;
        watched_path.clear();
    }
    std::int16_t run(std::string rpt = "") {
        if (rpt.empty()) rpt = dir.file("report.txt");
        std::string prog = "vekidxverify", inx = watched_path;
        char* argv[] = {prog.data(), inx.data(), rpt.data(), nullptr};
        return vekidxverify_run(3, argv);
    }
    vek::os_services services{};
    watched_file file;
    vektest::scratch_dir dir;
};

TEST_F(InProcess, EachPageIsReadOnceAndTheCachesSaveTheRest) {
    const auto pages = idxtest::multi_level_index(1);
    idxtest::write_index(watched_path, pages);
    EXPECT_EQ(run(), 0);
    // Page 0: the walk's map, the walk's page, the map of referred pages.
    EXPECT_EQ(file.page_reads[0], 3);
    // The root of the first index: in the walk, and once for its four
    // non-root nodes.
    EXPECT_EQ(file.page_reads[1], 2);
    for (std::uint64_t p = 2; p < pages.size(); ++p) EXPECT_EQ(file.page_reads[p], 1) << "page " << p;
    EXPECT_LE(file.bytes, 4 * pages.size() * vek::page_size);
}

TEST_F(InProcess, IndexThatCannotBeClosedIsReportedAndRenamed) {
    idxtest::write_index(watched_path, idxtest::single_leaf_index(1));
    file.fail_close = true;
    EXPECT_EQ(run(), 4);
    EXPECT_EQ(vektest::read_text(dir.file("report.txt")),
              "\n\n  Index Inspection: Error Closing Index File\n\n\n"
              "\n\n  Index Inspection: Index File Successfully Renamed\n\n\n");
    EXPECT_TRUE(vektest::exists(dir.file("SQL00001.EIX")));
}

TEST_F(InProcess, EveryRunStartsFresh) {
    // A faulty run leaves no cached map or root page behind for the next one.
    auto faulty = idxtest::multi_level_index(1);
    vek::store_u16(vek::bytes(faulty[3].bytes), 70, 9);
    idxtest::write_index(watched_path, faulty);
    EXPECT_EQ(run(), 4);
    idxtest::write_index(watched_path, idxtest::multi_level_index(1));
    std::remove(dir.file("report.txt").c_str());
    file = {};
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(file.page_reads[1], 2);
    EXPECT_EQ(vektest::read_text(dir.file("report.txt")), "");
}

}  // namespace

namespace {

TEST_F(InProcess, IndexThatCannotBeOpenedIsReportedAndKeepsItsName) {
    idxtest::write_index(watched_path, idxtest::single_leaf_index(1));
    file.fail_open = true;
    EXPECT_EQ(run(), 4);
    EXPECT_EQ(vektest::read_text(dir.file("report.txt")),
              "\n" + std::string(80, '-') + "\n\nIndex Filename: " + watched_path +
                  "\n\n  Index Inspection: Error Opening Index File\n\n\n");
    EXPECT_TRUE(vektest::exists(watched_path));
    EXPECT_FALSE(vektest::exists(dir.file("SQL00001.EIX")));

    // Its report on a full device ends the run, and still the file keeps its name.
    try {
        run("/dev/full");
        ADD_FAILURE() << "the run did not end through its clean-up";
    } catch (const ended& e) {
        EXPECT_EQ(e.status, 254);
    }
    EXPECT_TRUE(vektest::exists(watched_path));
    EXPECT_FALSE(vektest::exists(dir.file("SQL00001.EIX")));
}

}  // namespace
