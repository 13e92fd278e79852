// SPDX-License-Identifier: Apache-2.0
// Failures that need injection: the inspector run in-process over the file
// services seam, with a page write, a list write, a read or a cut failing.
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "scan/scan_test_util.hpp"
#include "vekrros2.hpp"
#include "vekscan.hpp"

using namespace scanfix;

namespace {

// What to break: writes of one size, reads, or truncation.
struct injected {
    // The size picks the victim: 4096 fails the data page writes and 512 the damaged-page list's.
    // Setting it alone breaks nothing, since a zero error means that the real call is made.
    std::size_t write_size = 0;  // writes of exactly this many bytes fail ...
    int write_errno = 0;         // ... with this error
    int read_errno = 0;          // every read fails with this error
    int truncate_errno = 0;
    int fsync_errno = 0;  // every flush fails with this error
    int page_writes = 0;   // 4096-byte writes seen
    std::vector<std::size_t> reads;  // the sizes asked of each read
    std::vector<ino_t> synced;  // the files flushed, in order
};
// The replacement functions take no context argument, so what they break and what they record has
// to be global. SetUp resets it for each test, but several runs within one test share it.
injected inj;

ssize_t fake_write(int fd, const void* buf, std::size_t n) {
    // Counted before the failure check, so a refused page write counts as well. A count of 1 can
    // therefore mean one failed attempt.
    if (n == vek::page_size) ++inj.page_writes;
    if (inj.write_errno && n == inj.write_size) {
        errno = inj.write_errno;
        return -1;
    }
    return ::write(fd, buf, n);
}
ssize_t fake_read(int fd, void* buf, std::size_t n) {
    // Records the size asked for, not the size returned, and does so even when the read is made to
    // fail.
    inj.reads.push_back(n);
    if (inj.read_errno) {
        errno = inj.read_errno;
        return -1;
    }
    return ::read(fd, buf, n);
}
int fake_ftruncate(int fd, off_t len) {
    if (inj.truncate_errno) {
        errno = inj.truncate_errno;
        return -1;
    }
    return ::ftruncate(fd, len);
}
int fake_fsync(int fd) {
    struct stat st {};
    // A descriptor does not say which file it belongs to, so the inode number is kept and the test
    // compares it with stat afterwards. It is noted before the injected failure, so refused
    // flushes are listed too.
    if (::fstat(fd, &st) == 0) inj.synced.push_back(st.st_ino);
    if (inj.fsync_errno) {
        errno = inj.fsync_errno;
        return -1;
    }
    return ::fsync(fd);
}

// Calls the scanner's entry point inside the test process, because functions replaced here would
// have no effect on a separately started program.
class InProcess : public ScanTest {
protected:
    void SetUp() override {
        inj = injected{};
        // Starts from the real services and replaces four of them, so the rest keep working on the
        // scratch files.
        services = vek::posix_os_services();
        services.write = fake_write;
        services.read = fake_read;
        services.ftruncate = fake_ftruncate;
        services.fsync = fake_fsync;
        vek::set_os_services(&services);
    }
    // Runs before the fixture is destroyed, and the `services` member with it, so the scanner is
    // not left set to a table that is gone.
    void TearDown() override { vek::set_os_services(nullptr); }

    int run_scan(const char* req = "0", const char* option = nullptr) {
        std::vector<std::string> args{"vekscan", dat, rpt, "0", req};
        if (option) args.push_back(option);
        // The pointers refer into the strings of `args`, so the optional argument has to be added
        // first. A later push_back could move the strings and leave these pointers dangling.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        // The closing null follows the argv convention and is not counted: the count passed is 5,
        // or 6 with an option.
        argv.push_back(nullptr);
        return vekscan_run(int(args.size()), argv.data());
    }

    vek::os_services services{};
};

// Two pages are damaged so that stopping can be seen. Going on after the failed write would add
// page 3 to the report and make a second write attempt.
TEST_F(InProcess, PageWriteFailureEndsTheScan) {
    datafile f = clean_file(5);
    set_u16(f[2], o_filetoken, 9);
    set_u16(f[3], o_filetoken, 9);  // not reached
    f.save(dat);
    inj.write_size = vek::page_size;
    inj.write_errno = EIO;
    EXPECT_EQ(run_scan(), 243);
    EXPECT_SAME_TEXT(report(), expected_report(dat, {{2, f[2], {"\nBPS Header File Token incorrect",
                                                                "\nAn Unexpected OS2 Error has occurred b005"}}}));
    EXPECT_EQ(inj.page_writes, 1);
}

// The same failing write as above, but ENOSPC has its own status and message instead of the
// general error.
TEST_F(InProcess, PageWriteOnAFullDisk) {
    datafile f = clean_file(5);
    set_u16(f[2], o_filetoken, 9);
    f.save(dat);
    inj.write_size = vek::page_size;
    inj.write_errno = ENOSPC;
    EXPECT_EQ(run_scan(), 253);
    EXPECT_SAME_TEXT(report(), expected_report(dat, {{2, f[2], {"\nBPS Header File Token incorrect",
                                                                "\nDisk Full condition has been met"}}}));
}

TEST_F(InProcess, FlushRefusedForLackOfSpaceIsAFullDisk) {
    // The page: a corrected header field, no repair.
    datafile f = clean_file(5);
    set_u16(f[2], o_filetoken, 9);
    f.save(dat);
    inj.fsync_errno = ENOSPC;
    EXPECT_EQ(run_scan(), 253);
    EXPECT_SAME_TEXT(report(), expected_report(dat, {{2, f[2], {"\nBPS Header File Token incorrect",
                                                                "\nDisk Full condition has been met"}}}));

    // The damaged-page list: no message, as for a short write.
    std::remove(rpt.c_str());
    f = clean_file(5);
    // Changes the last byte of the page, which belongs to the copy of the LSN at its end, so that
    // copy no longer matches the one in the header.
    set_u8(f[3], 4095, 0x44);
    f.save(dat);
    EXPECT_EQ(run_scan(), 253);
    EXPECT_SAME_TEXT(report(), expected_report(dat, {{3, f[3], {"\nBPS LSN Mismatch"}}}));
    // The counter runs on across both scans, so a total of 1 shows that the second one gave up
    // before writing page 3.
    EXPECT_EQ(inj.page_writes, 1);  // only the first run's page
}

TEST_F(InProcess, ListWriteOnAFullDiskLeavesThePageAlone) {
    datafile f = clean_file(5);
    set_u8(f[3], 4095, 0x44);
    f.save(dat);
    const auto before = vektest::read_bytes(dat);
    // Only writes of this size fail. A page write would have gone through and been noticed by both
    // checks below.
    inj.write_size = 512;
    inj.write_errno = ENOSPC;
    EXPECT_EQ(run_scan(), 253);
    EXPECT_SAME_TEXT(report(), expected_report(dat, {{3, f[3], {"\nBPS LSN Mismatch"}}}));
    EXPECT_EQ(vektest::read_bytes(dat), before);
    EXPECT_EQ(inj.page_writes, 0);
}

TEST_F(InProcess, ListIsFlushedBeforeItsPageIsWritten) {
    datafile f = clean_file(5);
    set_u8(f[3], 4095, 0x44);
    f.save(dat);
    EXPECT_EQ(run_scan(), 4);
    struct stat dep_st {}, dat_st {};
    ASSERT_EQ(::stat(dep.c_str(), &dep_st), 0);
    ASSERT_EQ(::stat(dat.c_str(), &dat_st), 0);
    // The inodes are looked up after the run because the list does not exist before it. The
    // comparison also fixes the number of flushes at one for each file.
    EXPECT_EQ(inj.synced, (std::vector<ino_t>{dep_st.st_ino, dat_st.st_ino}));  // the list, then the page
    EXPECT_EQ(vektest::read_bytes(dep), dep_image({3}));
}

TEST_F(InProcess, ReadFailureIsReported) {
    clean_file(3).save(dat);
    inj.read_errno = EIO;
    EXPECT_EQ(run_scan(), 243);
    // No page was read, so the error follows the title directly, without a heading or a dump.
    EXPECT_EQ(report(), title(dat) + "\nAn Unexpected OS2 Error has occurred b005");
}

TEST_F(InProcess, CutOfAPartialPageFailing) {
    // One whole page and 10 zero bytes, 4106 in all. The partial page is reported as page 1, and
    // its dump equals that of an all-zero page.
    auto bytes = std::vector<std::uint8_t>(4096 + 10, 0);
    auto p0 = clean_page(0, 1);
    std::copy(p0.bytes.begin(), p0.bytes.end(), bytes.begin());
    vektest::write_bytes(dat, bytes);
    inj.truncate_errno = EPERM;
    EXPECT_EQ(run_scan(), 243);
    vek::page partial{};
    EXPECT_SAME_TEXT(report(), expected_report(dat, {{1, partial,
                                                      {"\nThe Data File does not end on a page boundary.\n\nThe last "
                                                       "page contains 10 bytes of data.",
                                                       "\nAn Unexpected OS2 Error has occurred b001"}}}));
    // The refused cut must leave the length as it was.
    EXPECT_EQ(vektest::file_size(dat), 4106u);
}

TEST_F(InProcess, EachChunkIsOneRead) {
    clean_file(16).save(dat);
    EXPECT_EQ(run_scan(), 0);
    // 16 pages are 65536 bytes: one read of 15 pages, 61440, and one of the single page left,
    // 4096. There is no further read to find the end of the file.
    EXPECT_EQ(inj.reads, (std::vector<std::size_t>{61440, 4096}));

    inj.reads.clear();
    EXPECT_EQ(run_scan("0", "/P:3"), 0);  // the page and the next
    EXPECT_EQ(inj.reads, (std::vector<std::size_t>{8192}));

    inj.reads.clear();
    clean_file(2).save(dat);
    auto bytes = vektest::read_bytes(dat);
    // Growing the vector appends zeros, giving 10000 bytes: two whole pages, 8192, and a partial
    // one of 1808.
    bytes.resize(2 * 4096 + 1808);
    vektest::write_bytes(dat, bytes);
    EXPECT_EQ(run_scan(), 2);  // the partial page, then the two whole ones
    EXPECT_EQ(inj.reads, (std::vector<std::size_t>{1808, 8192}));
}

// All three runs share one process, so state left over from one could change the next. The last
// run passes other request flags and must act on those, although the run before found nothing.
TEST_F(InProcess, EveryRunStartsFresh) {
    datafile f = clean_file(5);
    set_u16(f[2], o_filetoken, 9);
    f.save(dat);
    EXPECT_EQ(run_scan(), 2);
    EXPECT_EQ(run_scan(), 0);  // corrected by the first run; nothing is carried over
    EXPECT_EQ(run_scan("8"), 2);
}

}  // namespace
