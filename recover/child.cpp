// SPDX-License-Identifier: Apache-2.0
#include "child.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "vekrros2.hpp"

// Finds a program of the suite and runs it to its end as a child process. The string suite_program
// returns also steers run_child: a path with a slash is run as it is, a bare name is searched for
// in PATH.
extern char** environ;

namespace vekrecover {

std::string suite_program(const std::string& name) {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string dir(self, std::size_t(n));
        // Keeps the slash: "/opt/bin/tool" becomes "/opt/bin/", so the name can be appended
        // directly.
        dir = dir.substr(0, dir.rfind('/') + 1);
        const std::string beside = dir + name;
        if (::access(beside.c_str(), X_OK) == 0) return beside;
    }
    return name;
}

child_result run_child(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                       const std::string& log) {
    child_result r;
    std::vector<char*> argv;
    // The vector borrows the callers' strings, which must stay unchanged until the spawn returns.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in this order in the child, so a relative log path is resolved inside dir.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
    // Both streams share one open file, which keeps their output in the order written.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const bool path_search = program.find('/') == std::string::npos;
    const int rc = path_search ? posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ)
                               : posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // The spawn calls return the error number instead of setting errno.
        r.error = "cannot run " + program + ": " + std::strerror(rc);
        return r;
    }
    r.started = true;
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0)
        if (errno != EINTR) {
            r.error = "cannot wait for " + program + ": " + std::strerror(errno);
            return r;
        }
    if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
    if (WIFSIGNALED(st)) r.signal = WTERMSIG(st);
    return r;
}

}  // namespace vekrecover
