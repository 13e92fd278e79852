// SPDX-License-Identifier: Apache-2.0
#include "child_run.hpp"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "fault_seam.hpp"

namespace relfix {

namespace {

// An empty suffix matches every path; an empty list matches none.
bool counted(const std::string& path, const std::vector<std::string>& suffixes) {
    for (const auto& s : suffixes)
        if (path.size() >= s.size() && path.compare(path.size() - s.size(), s.size(), s) == 0) return true;
    return false;
}

int wait_child(int pid) {
    int st = 0;
    if (waitpid(pid, &st, 0) != pid) return -1;
    // A child killed by a signal gives 128 plus its number, so SIGKILL (9) gives 137.
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

}  // namespace

int run_stopped(core_fn core, const std::vector<std::string>& args, const write_point& at) {
    const int pid = fork();
    if (pid == 0) {
        int seen = 0;
        fault_scope scope({}, [&](const std::string& path, int) {
            // `seen` advances only on a matching path. _exit runs no destructors and flushes no
            // stdio buffers, so unwritten output is lost as in a kill.
            if (counted(path, at.suffixes) && ++seen == at.k) _exit(99);
        });
        // _exit keeps the child from returning into the test runner it was forked from. Only the
        // low 8 bits reach the parent: -13 arrives as 243.
        _exit(call(core, args));
    }
    return wait_child(pid);
}

int count_writes(core_fn core, const std::vector<std::string>& args, const std::vector<std::string>& suffixes,
                 int* status) {
    int seen = 0;
    fault_scope scope({}, [&](const std::string& path, int) {
        if (counted(path, suffixes)) ++seen;
    });
    const int st = call(core, args);
    if (status) *status = st;
    return seen;
}

held_run::held_run(core_fn core, const std::vector<std::string>& args, const write_point& at) {
    // A child that ended before it was released must not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    int down[2], up[2];
    if (pipe(down) != 0 || pipe(up) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
        close(down[1]);
        close(up[0]);
        int seen = 0;
        fault_scope scope({}, [&](const std::string& path, int) {
            if (counted(path, at.suffixes) && ++seen == at.k) {
                char c = 'h';
                if (write(up[1], &c, 1) != 1) _exit(98);
                // Blocks inside the write hook, so whatever the core has open or locked stays so
                // until `release` sends its byte.
                if (read(down[0], &c, 1) != 1) _exit(98);
            }
        });
        const int st = call(core, args);
        _exit(st);
    }
    close(down[0]);
    // With this copy open, `wait_held` would never see end of file when the child ends early, and
    // would block.
    close(up[1]);
    to_child_ = down[1];
    from_child_ = up[0];
}

held_run::~held_run() {
    // Covers a test that leaves early: the child is let go and reaped.
    if (pid_ > 0) release();
    if (from_child_ >= 0) close(from_child_);
}

bool held_run::wait_held() {
    char c;
    return read(from_child_, &c, 1) == 1;
}

int held_run::release() {
    if (to_child_ >= 0) {
        char c = 'g';
        // Sent before the child reaches its write, the byte waits in the pipe and the hold passes
        // at once.
        if (write(to_child_, &c, 1) != 1) { /* the child has ended already */ }
        close(to_child_);
        to_child_ = -1;
    }
    const int st = wait_child(pid_);
    pid_ = -1;
    return st;
}

}  // namespace relfix
