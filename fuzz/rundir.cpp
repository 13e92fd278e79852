// SPDX-License-Identifier: Apache-2.0
#include "rundir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "harness.hpp"

#if __has_include(<sanitizer/common_interface_defs.h>)
#include <sanitizer/common_interface_defs.h>
#define VEK_HAVE_SANITIZER_FD 1
#endif

namespace vekfuzz {

namespace {

struct console {
    int out = -1, err = -1;  // the real standard output and error
    int null = -1;           // /dev/null
    int home = -1;           // the working directory between runs
    bool quiet = true;
    bool trace = false;  // one line per run: what ran and its status
};

// Shared between call_in and the watchdog thread. call_in fills in the text and the start time
// before it sets `running`, so a watchdog that sees the flag also sees the values belonging to
// that run. There is one slot, hence one run at a time.
std::atomic<bool> running{false};
std::atomic<long long> started_ms{0};
std::mutex what_lock;
std::string running_what;

// The steady clock does not jump when the system time is set, so the run limit measures real
// elapsed time.
long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Gives up quietly on a failed write, since fail itself reports through here.
void write_err(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
        if (w <= 0) return;
        done += std::size_t(w);
    }
}

// The first call has to come before descriptors 1 and 2 are redirected, because the duplicates
// taken here are what call_in and fail restore later.
const console& con() {
    static const console c = [] {
        console k;
        k.out = ::dup(1);
        k.err = ::dup(2);
        k.null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        k.home = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        k.quiet = std::getenv("VEK_FUZZ_VERBOSE") == nullptr;
        k.trace = std::getenv("VEK_FUZZ_TRACE") != nullptr;
        if (k.out < 0 || k.err < 0 || k.null < 0 || k.home < 0) std::abort();
#ifdef VEK_HAVE_SANITIZER_FD
        // Sanitizer reports go to the real standard error even while a
        // run's own output is discarded.
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(k.err)));
#endif
        // The watchdog: a run that never returns (a FIFO read without a
        // writer, a device read without end) is a finding of its own.
        std::thread([] {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (!running.load(std::memory_order_acquire)) continue;
                if (now_ms() - started_ms.load() < run_limit_seconds * 1000LL) continue;
                std::string what;
                {
                    std::lock_guard<std::mutex> g(what_lock);
                    what = running_what;
                }
                // The run may have ended while its text was being copied, so the flag is read
                // again before the process is brought down.
                if (!running.load(std::memory_order_acquire)) continue;
                fail(what + " has not ended after " + std::to_string(run_limit_seconds) +
                     " s: a run must never wait on a file");
            }
        }).detach();
        return k;
    }();
    return c;
}

// Leaves out the descriptor of the directory stream doing the listing, which is closed again
// before the return.
std::set<int> open_fds() {
    std::set<int> fds;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return fds;
    const int own = ::dirfd(d);
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const int fd = std::atoi(e->d_name);
        if (fd != own) fds.insert(fd);
    }
    ::closedir(d);
    return fds;
}

}  // namespace

// Quotes each argument and writes bytes outside printable ASCII as hex: vekexist with the argument
// "a", newline gives vekexist 'a\x0a'.
std::string describe(const char* program, const std::vector<std::string>& args) {
    std::string s = program;
    for (const auto& a : args) {
        s += " '";
        for (const char c : a) {
            if (c >= 0x20 && c < 0x7F) s += c;
            else {
                char hex[8];
                // Without the cast to unsigned char, a signed char such as 0xC3 would be
                // sign-extended and print as ffffffc3, cut short by the buffer.
                std::snprintf(hex, sizeof hex, "\\x%02x", unsigned(static_cast<unsigned char>(c)));
                s += hex;
            }
        }
        s += "'";
    }
    return s;
}

void fail(const std::string& text) {
    const console& c = con();
    // Flushed before the real descriptors come back, so that output still buffered from a quiet
    // run goes to /dev/null and not in front of the message.
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(c.out, 1);
    ::dup2(c.err, 2);
    write_err(c.err, "fuzz: " + text + "\n");
    std::abort();
}

int call_in(const std::string& dir, std::int16_t (*core)(int, char**), const std::vector<std::string>& args,
            const std::string& what) {
    const console& c = con();
    // Taken after con(), so that the descriptors con() keeps open count as present before the run
    // and are not closed as leftovers below.
    const std::set<int> before = open_fds();
    if (::chdir(dir.c_str()) != 0) fail("cannot enter " + dir);
    // Text buffered before the run must leave now, or it would be discarded with the run's own
    // output.
    std::fflush(stdout);
    std::fflush(stderr);
    if (c.quiet) {
        ::dup2(c.null, 1);
        ::dup2(c.null, 2);
    }
    {
        std::lock_guard<std::mutex> g(what_lock);
        running_what = what;
    }
    started_ms.store(now_ms());
    running.store(true, std::memory_order_release);
    const int status = call(core, args);
    running.store(false, std::memory_order_release);
    std::fflush(stdout);
    std::fflush(stderr);
    if (c.quiet) {
        ::dup2(c.out, 1);
        ::dup2(c.err, 2);
    }
    // Going back by descriptor works wherever the run left the working directory, and needs no
    // path.
    if (::fchdir(c.home) != 0) fail("cannot return to the working directory");
    // A core ended through the exit seam may leave its files open; the next
    // run must not find them (an advisory lock still held, for one).
    int left_open = 0;
    for (const int fd : open_fds())
        if (!before.count(fd)) {
            ::close(fd);
            ++left_open;
        }
    if (c.trace)
        write_err(c.err, "run: " + what + " -> " + std::to_string(status & 0xFF) +
                             (left_open ? " (" + std::to_string(left_open) + " files left open)" : "") + "\n");
    // Keeps the low eight bits, as a parent process would see them: a core returning -1 gives 255.
    return status & 0xFF;
}

// lstat does not follow links, so a link to a directory is unlinked itself and its target is left
// alone. A path that does not exist is no error, which lets a caller clear a place before building
// there.
void remove_tree(const std::string& path) {
    struct stat sb;
    if (::lstat(path.c_str(), &sb) != 0) return;
    if (S_ISDIR(sb.st_mode)) {
        if (DIR* d = ::opendir(path.c_str())) {
            // The names are read in full and the stream closed before descending, so the recursion
            // holds no descriptor open per level and deletes nothing under a running readdir.
            std::vector<std::string> names;
            while (const dirent* e = ::readdir(d))
                if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
            ::closedir(d);
            for (const auto& n : names) remove_tree(path + "/" + n);
        }
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

}  // namespace vekfuzz
