// SPDX-License-Identifier: Apache-2.0
// vekgen in-process, with the file services made to fail: a full disk or a
// failing write is reported and ends the run with status 3.
#include <gtest/gtest.h>

#include <cerrno>

#include "support/e2e.hpp"
#include "vekgen.hpp"
#include "vekrros2.hpp"

namespace {

int writes_left = 0;
int fail_errno = ENOSPC;

ssize_t failing_write(int fd, const void* buf, std::size_t n) {
    if (writes_left-- <= 0) {
        errno = fail_errno;
        return -1;
    }
    return vek::posix_os_services().write(fd, buf, n);
}

class VekgenFaults : public testing::Test {
protected:
    void SetUp() override {
        fake = vek::posix_os_services();
        fake.write = failing_write;
        vek::set_os_services(&fake);
    }
    void TearDown() override { vek::set_os_services(nullptr); }

    std::int16_t run(const std::vector<std::string>& args, std::string& err) {
        std::vector<std::string> all = {"vekgen"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        std::int16_t rc = vekgen_run(int(argv.size()), argv.data());
        testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
        return rc;
    }
    vek::os_services fake{};
};

TEST_F(VekgenFaults, FullDiskAtEachStageIsReported) {
    // The first write fails, then one in the middle of the data file, then
    // one of the last ones (the index maps and page 0).
    for (int left : {0, 5, 60}) {
        vektest::scratch_dir dir;
        writes_left = left;
        fail_errno = ENOSPC;
        std::string err;
        EXPECT_EQ(run({"-n", "20000", dir.path()}, err), 3) << left;
        EXPECT_NE(err.find("disk full"), std::string::npos) << err;
    }
}

TEST_F(VekgenFaults, OtherWriteFailureNamesTheError) {
    vektest::scratch_dir dir;
    writes_left = 2;
    fail_errno = EIO;
    std::string err;
    EXPECT_EQ(run({"-n", "5000", dir.path()}, err), 3);
    EXPECT_NE(err.find("cannot write"), std::string::npos) << err;
    EXPECT_NE(err.find("Input/output error"), std::string::npos) << err;
}

TEST_F(VekgenFaults, RunsStartFresh) {
    // Two runs in one process give the same files as two programs would.
    vektest::scratch_dir a, b;
    writes_left = 1 << 30;
    std::string err;
    ASSERT_EQ(run({"-n", "700", "-m", "10", "-D", "lsn:2", a.path()}, err), 0) << err;
    ASSERT_EQ(run({"-n", "700", "-m", "10", "-D", "lsn:2", b.path()}, err), 0) << err;
    EXPECT_EQ(vektest::read_bytes(a.file("SQL00001.DAT")), vektest::read_bytes(b.file("SQL00001.DAT")));
    EXPECT_EQ(vektest::read_bytes(a.file("SQL00001.INX")), vektest::read_bytes(b.file("SQL00001.INX")));
}

}  // namespace
