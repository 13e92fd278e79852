// SPDX-License-Identifier: Apache-2.0
// Failures of the system services, injected in-process beneath the file
// services while vekrebuild_run works on a built table.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "rebtest.hpp"
#include "vekrebuild.hpp"
#include "vekrros2.hpp"

namespace {

using namespace rebtest;
using namespace vek;

// What to break, and the descriptor of the data file once it is open.
struct injection {
    int dat_fd = -1;
    bool fail_name_alloc = false;  // small allocations: the column names
    bool fail_buffer_alloc = false;  // the 61440-byte output buffer
    int dat_write_errno = 0;
    int dat_read_errno = 0;
    bool fail_truncate = false;
    bool fail_dat_close = false;
};
injection inj;

int t_open(const char* path, int flags, mode_t mode) {
    int fd = posix_os_services().open(path, flags, mode);
    const std::string p = path;
    if (p.size() >= 4 && p.compare(p.size() - 4, 4, ".DAT") == 0) inj.dat_fd = fd;
    return fd;
}
ssize_t t_read(int fd, void* buf, std::size_t n) {
    if (fd == inj.dat_fd && inj.dat_read_errno) {
        errno = inj.dat_read_errno;
        return -1;
    }
    return posix_os_services().read(fd, buf, n);
}
ssize_t t_write(int fd, const void* buf, std::size_t n) {
    if (fd == inj.dat_fd && inj.dat_write_errno) {
        errno = inj.dat_write_errno;
        return -1;
    }
    return posix_os_services().write(fd, buf, n);
}
int t_ftruncate(int fd, off_t len) {
    if (inj.fail_truncate) {
        errno = EIO;
        return -1;
    }
    return posix_os_services().ftruncate(fd, len);
}
int t_close(int fd) {
    const int rc = posix_os_services().close(fd);
    if (fd == inj.dat_fd && inj.fail_dat_close) {
        errno = EIO;
        return -1;
    }
    return rc;
}
void* t_alloc(std::size_t n) {
    if (n == reb::out_buf_size ? inj.fail_buffer_alloc : inj.fail_name_alloc) return nullptr;
    return posix_os_services().alloc(n);
}

os_services make_services() {
    os_services s = posix_os_services();
    s.open = t_open;
    s.read = t_read;
    s.write = t_write;
    s.ftruncate = t_ftruncate;
    s.close = t_close;
    s.alloc = t_alloc;
    return s;
}
const os_services injected = make_services();

// A table of two data pages; page 2 has lost its second row.
struct InjectedFailure : ::testing::Test {
    table_dir t;
    std::vector<std::uint8_t> before;

    void build(const std::vector<std::uint32_t>& damaged = {2}) {
        datafile df(3);
        const auto a = df.add_record(1), b = df.add_record(2), c = df.add_record(2);
        df.discard(c);
        df.write(t.dat);
        write_dep(t.dep, damaged);
        indexfile ix;
        ix.add_index(5, {{ct_smallint, 2}}, {{le16(1), a}, {le16(2), b}, {le16(3), c}});
        ix.write(t.inx);
        before = vektest::read_bytes(t.dat);
    }
    std::int16_t run() {
        const std::string dat = t.dat, rpt = t.rpt;
        std::vector<std::string> args{"vekrebuild", dat, "5", "+ID", rpt, "0"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        set_os_services(&injected);
        const std::int16_t rc = vekrebuild_run(int(argv.size()), argv.data());
        set_os_services(nullptr);
        return rc;
    }
    void SetUp() override { inj = {}; }
    void TearDown() override { set_os_services(nullptr); }
};

const std::string lost_row = report_head + "    ID \n------ \n     3 \n";

TEST_F(InjectedFailure, InProcessRunsStartFresh) {
    build();
    EXPECT_EQ(run(), 2);
    vektest::write_text(t.rpt, "");
    std::rename(t.eix.c_str(), t.inx.c_str());
    vektest::write_bytes(t.dat, before);
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(t.report(), lost_row + line_lost);
}

TEST_F(InjectedFailure, NameAllocationFailure) {
    build();
    inj.fail_name_alloc = true;
    EXPECT_EQ(run(), 237);
    EXPECT_EQ(t.report(), line_memory);
    EXPECT_EQ(vektest::read_bytes(t.dat), before);
}

TEST_F(InjectedFailure, OutputBufferAllocationFailure) {
    build();
    inj.fail_buffer_alloc = true;
    EXPECT_EQ(run(), 237);
    EXPECT_EQ(t.report(), line_memory);
    EXPECT_EQ(vektest::read_bytes(t.dat), before);
    EXPECT_TRUE(vektest::exists(t.inx));
}

TEST_F(InjectedFailure, DataFileWriteFailures) {
    struct write_case {
        int err;
        std::int16_t status;
    };
    for (auto c : {write_case{ENOSPC, 253}, write_case{EIO, 243}}) {
        SCOPED_TRACE(c.err);
        SetUp();
        build();
        vektest::write_text(t.rpt, "");
        inj.dat_write_errno = c.err;
        EXPECT_EQ(run(), c.status);
        EXPECT_EQ(t.report(), lost_row);  // no status line after a failed rebuild
        EXPECT_TRUE(vektest::exists(t.inx));
    }
}

TEST_F(InjectedFailure, DataFileReadFailure) {
    build();
    inj.dat_read_errno = EIO;
    EXPECT_EQ(run(), 243);
    EXPECT_EQ(t.report(), line_table_io);
}

TEST_F(InjectedFailure, TruncationFailureAfterTheTableIsLost) {
    build(std::vector<std::uint32_t>(61, 2));
    inj.fail_truncate = true;
    EXPECT_EQ(run(), 243);
    EXPECT_EQ(t.report(), report_head + "    ID \n------ \n     1 \n     2 \n     3 \n" + line_table_lost);
    EXPECT_TRUE(vektest::exists(t.eix));  // renamed before the cut
    EXPECT_EQ(vektest::read_bytes(t.dat), before);
}

TEST_F(InjectedFailure, DataFileCloseFailureAddsItsLine) {
    build();
    inj.fail_dat_close = true;
    EXPECT_EQ(run(), 243);
    EXPECT_EQ(t.report(), lost_row + line_lost + line_table_io);
    // The data file is closed last, after the rename and the status line.
    EXPECT_TRUE(vektest::exists(t.eix));
    EXPECT_FALSE(vektest::exists(t.inx));
}

}  // namespace
