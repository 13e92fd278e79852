// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "support/e2e.hpp"
#include "vekrros2.hpp"

using namespace vek;

namespace {

// Injected failures: the real services, except where a test asks otherwise.
struct Faults {
    int write_errno = 0;         // fail every write with this errno
    std::size_t write_cap = 0;   // write at most this many bytes in all, then ENOSPC (0: no cap)
    // This is a running total since SetUp that later changes of write_cap do not reset, so a cap
    // set in the middle of a test also counts what was written before it.
    std::size_t written = 0;
    int fsync_errno = 0;
    int fsync_calls = 0;
    int lseek_errno = 0;
};
// The three fakes below and the test bodies share this one object. A test changes a field between
// two calls to make the next call fail, and SetUp clears it so that no failure leaks into the next
// test.
Faults faults;

// write_errno wins over write_cap. With a cap of 1000 and nothing written, a request for 4096
// bytes is cut to 1000 and succeeds in part; the next request gets ENOSPC. That is how a disk that
// fills up in the middle of a write behaves.
ssize_t fake_write(int fd, const void* buf, std::size_t n) {
    if (faults.write_errno) {
        errno = faults.write_errno;
        return -1;
    }
    if (faults.write_cap) {
        if (faults.written >= faults.write_cap) {
            errno = ENOSPC;
            return -1;
        }
        // The test above has made sure that written is below the cap, so this unsigned subtraction
        // cannot wrap and n stays above zero for a nonempty request.
        n = std::min(n, faults.write_cap - faults.written);
    }
    ssize_t r = ::write(fd, buf, n);
    // A failed write returns -1, which as a size_t would spoil the total, so only positive results
    // are added.
    if (r > 0) faults.written += std::size_t(r);
    return r;
}
int fake_fsync(int fd) {
    // The call is counted before it can fail, so a test can tell a flush that was never asked for
    // from one that failed.
    ++faults.fsync_calls;
    if (faults.fsync_errno) {
        errno = faults.fsync_errno;
        return -1;
    }
    return ::fsync(fd);
}
off_t fake_lseek(int fd, off_t off, int whence) {
    if (faults.lseek_errno) {
        errno = faults.lseek_errno;
        return -1;
    }
    return ::lseek(fd, off, whence);
}

class FileServices : public testing::Test {
protected:
    void SetUp() override {
        faults = Faults{};
        // The table starts as a full copy of the real services, so those not replaced below still
        // work on real files.
        fake = posix_os_services();
        fake.write = fake_write;
        fake.fsync = fake_fsync;
        fake.lseek = fake_lseek;
        set_os_services(&fake);
        path = dir.file("f.dat");
    }
    // The installed pointer refers to a member of this fixture, so it has to be withdrawn before
    // the fixture is destroyed.
    void TearDown() override { set_os_services(nullptr); }

    // The file must not exist yet. An ASSERT cannot be used in a function that returns a value, so
    // after a failed open the test goes on with whatever fh holds.
    vek_fh open_new() {
        vek_fh fh = -1;
        EXPECT_EQ(vek_open_file(path.c_str(), &fh, of_create_new, 0x6092), 0);
        return fh;
    }

    os_services fake{};
    vektest::scratch_dir dir;
    std::string path;
};

}  // namespace

// The low twelve bits of the error are kept under a top digit of B: 0x1005 loses its 0x1000 and
// becomes 0xB005. As a signed 16-bit number each such code is negative, and even 0xFFF gives
// 0xBFFF, not -1. shell_status turns a negative status into its low byte, so -2 becomes 256 - 2 =
// 254.
TEST(ErrorFolding, KeepsLowTwelveBitsAndIsNeverMinusOne) {
    EXPECT_EQ(std::uint16_t(vek_fold_errno(2)), 0xB002);
    EXPECT_EQ(std::uint16_t(vek_fold_errno(0x1005)), 0xB005);
    EXPECT_LT(vek_fold_errno(0), 0);
    EXPECT_NE(vek_fold_errno(0xFFF), -1);
    EXPECT_EQ(shell_status(-2), 254);
    EXPECT_EQ(shell_status(-12), 244);
}

TEST_F(FileServices, OpenMissingFileFailsAndLeavesHandle) {
    // An unlikely start value shows that a failed open does not write to the handle.
    vek_fh fh = 1234;
    EXPECT_EQ(std::uint16_t(vek_open_file(path.c_str(), &fh, of_open_existing, om_data_file)), 0xB002);
    EXPECT_EQ(fh, 1234);
}

TEST_F(FileServices, CreateNewFailsWhenTheFileExists) {
    vek_fh fh = open_new();
    vek_close_file(fh);
    vek_fh again = -7;
    // The low twelve bits of 0xB000 are zero, so adding a small errno gives the same value as
    // folding it.
    EXPECT_EQ(std::uint16_t(vek_open_file(path.c_str(), &again, of_create_new, 0x6092)), 0xB000 + EEXIST);
    EXPECT_EQ(again, -7);
}

TEST_F(FileServices, ExclusiveOpenRefusesASecondOpener) {
    vek_fh fh = open_new();
    vek_fh second = -1;
    EXPECT_LT(vek_open_file(path.c_str(), &second, of_open_existing, om_dep_file), 0);
    EXPECT_EQ(second, -1);
    // Deny-none opens are not held off.
    vek_fh shared = -1;
    EXPECT_EQ(vek_open_file(path.c_str(), &shared, of_open_existing, om_data_file), 0);
    vek_close_file(shared);
    vek_close_file(fh);
}

TEST_F(FileServices, ShortReadsAtAndBeforeTheEnd) {
    vektest::write_bytes(path, std::vector<std::uint8_t>(100, 0xAB));
    vek_fh fh = -1;
    ASSERT_EQ(vek_open_file(path.c_str(), &fh, of_open_existing, om_data_file), 0);
    std::uint8_t buf[4096] = {};
    // The start value is neither 0 nor 100, so the checks below show that a short read also sets
    // the count.
    std::uint16_t got = 9999;
    EXPECT_EQ(vek_read_file(fh, buf, 4096, &got), vek_short_read);
    EXPECT_EQ(got, 100);
    EXPECT_EQ(buf[99], 0xAB);
    // A read at the end has the same status as one that got part of its bytes; only the count of 0
    // tells them apart.
    EXPECT_EQ(vek_read_file(fh, buf, 4096, &got), vek_short_read);
    EXPECT_EQ(got, 0);
    // After the size query the position is at the end: nothing more to read.
    std::uint64_t size = 0;
    EXPECT_EQ(vek_calc_filesize(fh, &size), 0);
    EXPECT_EQ(size, 100u);
    EXPECT_EQ(vek_read_file(fh, buf, 10, &got), vek_short_read);
    EXPECT_EQ(got, 0);
    std::uint64_t pos = 1;
    EXPECT_EQ(vek_chg_rw_ptr(fh, 0, &pos), 0);
    EXPECT_EQ(pos, 0u);
    // Exactly 100 bytes are left and 100 are asked for, so reaching the end is not in itself a
    // short read.
    EXPECT_EQ(vek_read_file(fh, buf, 100, &got), 0);
    vek_close_file(fh);
}

// A read by position reads where it is told, short at the end, and leaves
// the file position where it was; a closed handle is a folded error.
TEST_F(FileServices, ReadAtPositionLeavesTheFilePosition) {
    std::vector<std::uint8_t> bytes(10000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i * 7);
    vektest::write_bytes(path, bytes);
    vek_fh fh = -1;
    ASSERT_EQ(vek_open_file(path.c_str(), &fh, of_open_existing, om_data_file), 0);
    std::uint64_t pos = 0;
    ASSERT_EQ(vek_chg_rw_ptr(fh, 123, &pos), 0);
    std::vector<std::uint8_t> buf(8192, 0);
    std::size_t got = 0;
    EXPECT_EQ(vek_read_at(fh, 4096, buf.data(), 4096, &got), vek_ok);
    EXPECT_EQ(got, 4096u);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 4096, bytes.begin() + 4096));
    // Only 10000 - 8192 = 1808 bytes are left at this position.
    EXPECT_EQ(vek_read_at(fh, 8192, buf.data(), 8192, &got), vek_short_read);
    EXPECT_EQ(got, 10000u - 8192u);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + std::ptrdiff_t(got), bytes.begin() + 8192));
    // A position past the end is no error, just a short read of nothing.
    EXPECT_EQ(vek_read_at(fh, 20000, buf.data(), 10, &got), vek_short_read);
    EXPECT_EQ(got, 0u);
    std::uint16_t one = 0;
    ASSERT_EQ(vek_read_file(fh, buf.data(), 1, &one), 0);
    // Byte 123 holds 861 mod 256 = 93, while the reads at 4096 and 8192 left a 0 in buf[0]. A
    // match therefore shows that this byte came from position 123, untouched by the reads by
    // position.
    EXPECT_EQ(buf[0], bytes[123]);
    vek_close_file(fh);
    got = 77;
    EXPECT_EQ(vek_read_at(fh, 0, buf.data(), 10, &got), vek_fold_errno(EBADF));
    // Unlike a short read, a failed read leaves the count alone.
    EXPECT_EQ(got, 77u);
}

TEST_F(FileServices, FullDiskIsAShortWriteWithoutFlush) {
    vek_fh fh = open_new();
    std::uint8_t buf[4096] = {};
    std::uint16_t done = 0;
    faults.write_cap = 1000;
    // The caller sees the short write status with the 1000 bytes that fitted, not a folded ENOSPC,
    // and the flush it asked for is skipped because the write is incomplete.
    EXPECT_EQ(vek_write_file(fh, buf, 4096, wo_flush, &done), vek_short_write);
    EXPECT_EQ(done, 1000);
    EXPECT_EQ(faults.fsync_calls, 0);
    // Refused outright for lack of space: still a short write.
    EXPECT_EQ(vek_write_file(fh, buf, 10, wo_flush, &done), vek_short_write);
    EXPECT_EQ(done, 0);
    vek_close_file(fh);
}

TEST_F(FileServices, CompleteWriteReturnsTheFlushStatus) {
    vek_fh fh = open_new();
    std::uint8_t buf[512] = {1, 2, 3};
    std::uint16_t done = 0;
    EXPECT_EQ(vek_write_file(fh, buf, 512, wo_flush, &done), 0);
    EXPECT_EQ(faults.fsync_calls, 1);
    faults.fsync_errno = EIO;
    EXPECT_EQ(std::uint16_t(vek_write_file(fh, buf, 512, wo_flush, &done)), 0xB000 + EIO);
    // The data was written in full before the flush failed, so the count stays 512 although the
    // status is an error.
    EXPECT_EQ(done, 512);
    // fsync_errno is still EIO here, so a status of 0 shows that the flush was not tried.
    EXPECT_EQ(vek_write_file(fh, buf, 512, 0, &done), 0);  // no flush asked
    faults.write_errno = EIO;
    EXPECT_EQ(std::uint16_t(vek_write_file(fh, buf, 512, 0, &done)), 0xB000 + EIO);
    vek_close_file(fh);
    // Three writes of 512 bytes reached the file, among them the one whose flush failed; the write
    // refused with EIO added nothing.
    EXPECT_EQ(vektest::file_size(path), 1536u);
}

TEST_F(FileServices, NewSizeCutsAndExtendsAndSeekFailuresFold) {
    vektest::write_bytes(path, std::vector<std::uint8_t>(10000, 1));
    vek_fh fh = -1;
    ASSERT_EQ(vek_open_file(path.c_str(), &fh, of_open_existing, om_data_file), 0);
    EXPECT_EQ(vek_newsize(fh, 8192), 0);
    EXPECT_EQ(vektest::file_size(path), 8192u);
    EXPECT_EQ(vek_newsize(fh, 5ull << 30), 0);  // beyond 4 GiB: offsets are 64-bit
    std::uint64_t size = 0;
    EXPECT_EQ(vek_calc_filesize(fh, &size), 0);
    EXPECT_EQ(size, 5ull << 30);
    faults.lseek_errno = EINVAL;
    std::uint64_t pos = 77;
    EXPECT_EQ(std::uint16_t(vek_chg_rw_ptr(fh, 4096, &pos)), 0xB000 + EINVAL);
    EXPECT_EQ(pos, 77u);
    vek_close_file(fh);
}

TEST_F(FileServices, RenameNeverReplacesAnExistingFile) {
    const std::string a = dir.file("A.INX"), b = dir.file("A.EIX");
    vektest::write_text(a, "index");
    EXPECT_EQ(vek_rename(a.c_str(), b.c_str()), 0);
    EXPECT_EQ(vektest::read_text(b), "index");
    // The first rename took the source away. It is made again so that the existing target is the
    // only reason left for the refusal.
    vektest::write_text(a, "newer");
    EXPECT_EQ(std::uint16_t(vek_rename(a.c_str(), b.c_str())), 0xB000 + EEXIST);
    EXPECT_EQ(vektest::read_text(b), "index");
    EXPECT_EQ(std::uint16_t(vek_rename(dir.file("none").c_str(), dir.file("x").c_str())), 0xB002);
}

TEST_F(FileServices, BuffersAndStreams) {
    std::uint8_t* p = nullptr;
    ASSERT_EQ(vek_alloc_buf(61440, &p), 0);
    ASSERT_NE(p, nullptr);
    p[61439] = 1;
    // Page buffers start on a page boundary, whatever came before them.
    std::uint8_t* q = nullptr;
    for (std::uint16_t size : {std::uint16_t(4096), std::uint16_t(4097), std::uint16_t(61440)}) {
        // A small buffer is taken before each page buffer, so that the alignment checked below
        // does not come from a tidy heap.
        std::uint8_t* small = nullptr;
        ASSERT_EQ(vek_alloc_buf(24, &small), 0);
        ASSERT_EQ(vek_alloc_buf(size, &q), 0);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(q) % 4096, 0u) << size;
        q[size - 1] = 1;
        vek_free_buf(q);
        vek_free_buf(small);
    }
    EXPECT_EQ(vek_free_buf(p), 0);

    std::FILE* full = vek_stream_open("/dev/full", "a");
    ASSERT_NE(full, nullptr);
    // Writes to /dev/full fail with ENOSPC, but four bytes would fit in the stream's own buffer
    // without any error. The failure shows up here only because the write is flushed before it
    // returns.
    EXPECT_EQ(vek_stream_write(full, "text", 4), vek_short_write);
    std::fclose(full);
    std::FILE* f = vek_stream_open(path.c_str(), "a");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(vek_stream_write(f, "abc", 3), 0);
    EXPECT_EQ(vektest::read_text(path), "abc");  // flushed at once
    std::fclose(f);
}

TEST_F(FileServices, CreateWholeLeavesEitherNoFileOrTheWholeOne) {
    const std::uint8_t image[512] = {1, 0, 0, 0, 7};
    vek_fh fh = -1;
    ASSERT_EQ(vek_create_whole(path.c_str(), &fh, om_dep_file, image, sizeof image), 0);
    EXPECT_EQ(vektest::read_bytes(path), std::vector<std::uint8_t>(image, image + sizeof image));
    EXPECT_EQ(faults.fsync_calls, 1);
    // Held exclusively, and refused when the name exists (the file is kept).
    vek_fh other = -1;
    EXPECT_LT(vek_open_file(path.c_str(), &other, of_open_existing, om_dep_file), 0);
    EXPECT_EQ(std::uint16_t(vek_create_whole(path.c_str(), &other, om_dep_file, image, 10)), 0xB000 + EEXIST);
    // The refused call offered only 10 bytes, so a size of 512 shows that the first file was not
    // overwritten.
    EXPECT_EQ(vektest::file_size(path), 512u);
    vek_close_file(fh);

    // A full disk leaves no file at all, and no temporary file either.
    const std::string second = dir.file("second.DEP");
    // The total already includes the 512 bytes of the first image, so a cap of 100 refuses the
    // next write outright instead of cutting it short.
    faults.write_cap = 100;
    vek_fh untouched = -5;
    EXPECT_EQ(vek_create_whole(second.c_str(), &untouched, om_dep_file, image, sizeof image), vek_short_write);
    EXPECT_EQ(untouched, -5);
    EXPECT_FALSE(vektest::exists(second));
    std::size_t entries = 0;
    // The iterator also returns names that begin with a dot, so a temporary file left behind would
    // be counted.
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.path() != path;
    EXPECT_EQ(entries, 0u);

    // A temporary file left by a stopped run is taken over and removed.
    faults.write_cap = 0;
    // The name has to be the one vek_create_whole uses for its temporary file, .new. before the
    // final name in the same directory; with another name the leftover would not be in its way.
    const std::string left = dir.file(".new.second.DEP");
    vektest::write_text(left, "half written");
    ASSERT_EQ(vek_create_whole(second.c_str(), &fh, om_dep_file, image, sizeof image), 0);
    EXPECT_EQ(vektest::file_size(second), 512u);
    EXPECT_FALSE(vektest::exists(left));
    vek_close_file(fh);
}
