// SPDX-License-Identifier: Apache-2.0
// vekscan in-process on one thread and on eight over file services that
// record every call that changes a file and can fail the reads of a chunk:
// the writes, flushes, truncation and list files come in the same order with
// the same bytes, and a chunk that cannot be read ends the run where it ends
// on one thread, whether the workers or the program's thread meets it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>

#include "scan/threads_util.hpp"
#include "vekrros2.hpp"
#include "vekscan.hpp"

using namespace scanfix;

namespace {

// The first pages of batches 1 and 3 of the page loop on worker threads.
const std::uint32_t e1 = batch_edge(1), e3 = batch_edge(3);

// The services' record and faults. The workers read at once: every member
// is used under `m`, or set before the run.
struct services_state {
    std::mutex m;
    std::vector<std::string> changes;  // each call that changes a file, in order
    ino_t data_ino = 0;
    // Reads of the data file that touch [fail_from, fail_to) fail with EIO
    // (`read` by the program's thread, `pread` by the workers) or, for
    // `pread_short`, end where the range begins, as at the end of a file.
    std::uint64_t fail_from = 0, fail_to = 0;
    bool fail_read = false, fail_pread = false, pread_short = false;
};
services_state state;

std::string name_of(int fd) {
    char link[64], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n < 0) return "?";
    const std::string path(target, std::size_t(n));
    return path.substr(path.rfind('/') + 1);
}

std::string base_name(const char* path) {
    const std::string p = path;
    return p.substr(p.rfind('/') + 1);
}

void note(const std::string& what) {
    std::lock_guard<std::mutex> lock(state.m);
    state.changes.push_back(what);
}

bool in_fault_range(int fd, std::uint64_t off, std::size_t n) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_ino != state.data_ino) return false;
    return off < state.fail_to && off + n > state.fail_from;
}

std::uint32_t fnv(const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

ssize_t rec_write(int fd, const void* buf, std::size_t n) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    note("write " + name_of(fd) + " at " + std::to_string(at) + " " + std::to_string(n) + " bytes " +
         std::to_string(fnv(buf, n)));
    return ::write(fd, buf, n);
}
ssize_t rec_read(int fd, void* buf, std::size_t n) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (state.fail_read && in_fault_range(fd, std::uint64_t(at), n)) {
        errno = EIO;
        return -1;
    }
    return ::read(fd, buf, n);
}
ssize_t rec_pread(int fd, void* buf, std::size_t n, off_t off) {
    if (in_fault_range(fd, std::uint64_t(off), n)) {
        if (state.fail_pread) {
            errno = EIO;
            return -1;
        }
        if (state.pread_short) {
            if (std::uint64_t(off) >= state.fail_from) return 0;
            n = std::size_t(state.fail_from - std::uint64_t(off));
        }
    }
    return ::pread(fd, buf, n, off);
}
int rec_ftruncate(int fd, off_t len) {
    note("truncate " + name_of(fd) + " to " + std::to_string(len));
    return ::ftruncate(fd, len);
}
int rec_fsync(int fd) {
    note("flush " + name_of(fd));
    return ::fsync(fd);
}
int rec_rename(const char* from, const char* to) {
    note("rename " + base_name(from) + " " + base_name(to));
    return vek::posix_os_services().rename(from, to);
}
int rec_link(const char* from, const char* to) {
    note("link " + base_name(from) + " " + base_name(to));
    return ::link(from, to);
}
int rec_unlink(const char* path) {
    note("unlink " + base_name(path));
    return ::unlink(path);
}
int rec_open(const char* path, int flags, mode_t mode) {
    if (flags & (O_CREAT | O_TRUNC)) note("create " + base_name(path));
    return vek::posix_os_services().open(path, flags, mode);
}

struct fault {
    const char* name;
    bool read, pread, pread_short;
    int status;  // the one-thread run's
};

void PrintTo(const fault& f, std::ostream* os) { *os << f.name; }

// The table: damage before and after the page the faults touch, a
// misplaced page just before the chunk they touch, at the end of a batch,
// and a partial last page.
const std::vector<std::string> table = {"-n", "90000", "-T", "mixed", "-m", "5", "-d", "2",
                                        "-D", "lsn:" + std::to_string(e1 - 1),
                                        "-D", "pagenum:" + std::to_string(e1 + 2),
                                        "-D", "token:" + std::to_string(e3 - 2),
                                        "-D", "pagenum:" + std::to_string(e3 - 1),
                                        "-D", "lsn:" + std::to_string(e3 + 20),
                                        "-D", "cut:1000"};
const std::uint32_t fault_page = e3 + 5;

const fault faults[] = {
    {"none", false, false, false, 4},
    // Both fail: the run ends at the chunk, with the misplaced page before it unchecked.
    {"unreadable_chunk", true, true, false, 243},
    // Only the workers fail, or read short: the chunk is read again and checked as on one thread.
    {"unreadable_by_the_workers", false, true, false, 4},
    {"read_short_by_the_workers", false, false, true, 4},
};

class InProcessThreads : public testing::TestWithParam<fault> {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_EQ(vektest::generate_into(gen.path(), table, &why), 0) << why;
        services = vek::posix_os_services();
        services.write = rec_write;
        services.read = rec_read;
        services.pread = rec_pread;
        services.ftruncate = rec_ftruncate;
        services.fsync = rec_fsync;
        services.rename = rec_rename;
        services.link = rec_link;
        services.unlink = rec_unlink;
        services.open = rec_open;
    }
    void TearDown() override {
        vek::set_os_services(nullptr);
        vekscan::threads_override = 0;
    }

    // One run on `threads` threads on a fresh copy of the table: what it
    // left, and the calls that changed a file.
    outcome run(unsigned threads, std::vector<std::string>& changes) {
        const std::string dat = dir.file("SQL00001.DAT"), rpt = dir.file("scan.rpt"), dep = dir.file("SQL00001.DEP");
        ::unlink(rpt.c_str());
        ::unlink(dep.c_str());
        vektest::write_bytes(dat, vektest::read_bytes(gen.file("SQL00001.DAT")));
        struct stat st {};
        EXPECT_EQ(::stat(dat.c_str(), &st), 0);

        const fault& f = GetParam();
        state.changes.clear();
        state.data_ino = st.st_ino;
        state.fail_from = vek::page_offset(fault_page);
        state.fail_to = state.fail_from + vek::page_size;
        state.fail_read = f.read;
        state.fail_pread = f.pread;
        state.pread_short = f.pread_short;

        std::vector<std::string> args{"vekscan", dat, rpt, "0", "0"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        vekscan::threads_override = threads;
        vek::set_os_services(&services);
        outcome o;
        o.status = vek::shell_status(vekscan_run(int(args.size()), argv.data()));
        vek::set_os_services(nullptr);
        changes = state.changes;
        o.report = vektest::read_text(rpt);
        o.data = vektest::read_bytes(dat);
        o.dep_exists = vektest::exists(dep);
        if (o.dep_exists) o.dep = vektest::read_bytes(dep);
        return o;
    }

    vektest::scratch_dir gen, dir;
    vek::os_services services{};
};

TEST_P(InProcessThreads, ChangesFilesInTheOrderOfOneThread) {
    std::vector<std::string> one_changes, eight_changes;
    const outcome one = run(1, one_changes);
    EXPECT_EQ(one.status, GetParam().status);
    // The cut, the page writes and the list were there to be recorded.
    ASSERT_FALSE(one_changes.empty());
    EXPECT_EQ(one_changes.front().rfind("truncate SQL00001.DAT", 0), 0u) << one_changes.front();
    const outcome eight = run(8, eight_changes);
    expect_same_outcome(eight, one);
    EXPECT_EQ(eight_changes, one_changes);
}

INSTANTIATE_TEST_SUITE_P(Faults, InProcessThreads, testing::ValuesIn(faults),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
