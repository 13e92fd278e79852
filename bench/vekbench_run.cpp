// SPDX-License-Identifier: Apache-2.0
// vekbench_run: run one program and print what it cost.
//
//   vekbench_run [-o FILE] [-C DIR] PROGRAM [ARGS...]
//
// Starts PROGRAM with its standard output sent to FILE (default /dev/null)
// and its standard input from /dev/null, in DIR when given, waits for it and
// prints one line on standard output:
//
//   <wall seconds> <peak resident KiB> <exit status as the shell sees it> <CPU seconds>
//
// The CPU time is the child's user and system time together: it tells the
// program's own work apart from the time it waits for the disk (pages written
// through to the disk by the repairing programs).
//
// The wall time runs from just before the fork to the end of the wait; the
// peak memory is the child's own maximum resident set size as wait4 reports
// it, so the runner's own memory is not counted. This is a measuring tool,
// not part of the suite, and talks to the system directly.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int usage()
{
    std::fputs("usage: vekbench_run [-o FILE] [-C DIR] PROGRAM [ARGS...]\n", stderr);
    return 2;
}

double now_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string out = "/dev/null";
    std::string dir;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const std::string opt = argv[i];
        if (opt == "--") {
            ++i;
            break;
        }
        if ((opt == "-o" || opt == "-C") && i + 1 < argc) {
            (opt == "-o" ? out : dir) = argv[++i];
            continue;
        }
        return usage();
    }
    if (i >= argc)
        return usage();
    std::vector<char*> args(argv + i, argv + argc);
    args.push_back(nullptr);

    const double start = now_seconds();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("vekbench_run: fork");
        return 2;
    }
    if (pid == 0) {
        const int in_fd = open("/dev/null", O_RDONLY);
        const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in_fd < 0 || out_fd < 0 || dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0) {
            std::perror("vekbench_run: redirect");
            _exit(127);
        }
        close(in_fd);
        close(out_fd);
        if (!dir.empty() && chdir(dir.c_str()) != 0) {
            std::perror("vekbench_run: chdir");
            _exit(127);
        }
        execvp(args[0], args.data());
        std::fprintf(stderr, "vekbench_run: %s: %s\n", args[0], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    pid_t got;
    while ((got = wait4(pid, &status, 0, &usage)) < 0 && errno == EINTR) {
    }
    const double wall = now_seconds() - start;
    if (got != pid) {
        std::perror("vekbench_run: wait4");
        return 2;
    }
    const int shell = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("%.6f %ld %d %.6f\n", wall, usage.ru_maxrss, shell, cpu);
    return 0;
}
