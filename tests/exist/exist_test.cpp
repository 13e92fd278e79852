// SPDX-License-Identifier: Apache-2.0
// vekexist answers by its exit status alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/e2e.hpp"
#include "vekexist.hpp"

namespace {

struct Case {
    std::vector<std::string> args;  // relative to the scratch directory
    int status;                     // as the shell sees it
};

}  // namespace

TEST(FileExistence, StatusTellsFoundMissingFileMissingDirectoryAndInvalidName) {
    vektest::scratch_dir dir;
    vektest::write_text(dir.file("SQL00001.DAT"), "x");
    vektest::write_text(dir.file("report.txt"), "");
    vektest::write_text(dir.file(".hidden"), "x");
    ::mkdir(dir.file("sub").c_str(), 0755);
    ::mkdir(dir.file("onlydir.dat").c_str(), 0755);
    vektest::write_text(dir.file("sub/inner.dep"), "x");
    ASSERT_EQ(::symlink("SQL00001.DAT", dir.file("link.dat").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", dir.file("dangling.dat").c_str()), 0);

    const Case cases[] = {
        {{"SQL00001.DAT"}, 0},
        {{"report.txt"}, 0},               // an empty file exists too
        {{"sub/inner.dep"}, 0},
        {{"link.dat"}, 0},                 // a link to a regular file
        {{"SQL*.DAT"}, 0},
        {{"SQL0000?.DAT"}, 0},
        {{"*"}, 0},
        {{"sub/*.dep"}, 0},
        {{"*.txt", "missing"}, 0},         // only the first argument counts
        {{"missing", "SQL00001.DAT"}, 2},
        {{"sql00001.dat"}, 2},             // names are case-sensitive
        {{"missing.dat"}, 2},
        {{"sub"}, 2},                      // a directory never matches
        {{"onlydir.*"}, 2},
        {{"dangling.dat"}, 2},
        {{".hidden"}, 2},                  // hidden names never match
        {{".*"}, 2},
        {{"*hidden"}, 2},
        {{"SQL?.DAT"}, 2},
        {{"nodir/SQL00001.DAT"}, 3},
        {{"nodir/*"}, 3},
        {{"SQL00001.DAT/x"}, 3},           // a path through a file
        {{""}, 123},
        {{"sub/"}, 123},
        {{"s*b/inner.dep"}, 123},          // wildcards only in the last component
        {{std::string(300, 'a')}, 123},
        {{}, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(no argument)" : c.args[0]);
        auto r = vektest::run(vektest::program("vekexist"), c.args, dir.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
}

TEST(FileExistence, AbsolutePathsAndTheRootDirectory) {
    vektest::scratch_dir dir;
    vektest::write_text(dir.file("a.dat"), "x");
    auto found = vektest::run(vektest::program("vekexist"), {dir.file("a.dat")});
    EXPECT_EQ(found.status, 0);
    auto root = vektest::run(vektest::program("vekexist"), {"/"});
    EXPECT_EQ(root.status, 123);
    auto missing = vektest::run(vektest::program("vekexist"), {"/no-such-file-here-at-all"});
    EXPECT_EQ(missing.status, 2);
}

// Exit status of vekexist run on `pattern`; as the superuser, whom
// permissions do not bind, it runs as the unprivileged user 65534 (100 or
// 101 when it cannot: no such change of user, or the program out of reach).
int run_unprivileged(const std::string& pattern) {
    if (::geteuid() != 0) return vektest::run(vektest::program("vekexist"), {pattern}).status;
    const std::string prog = vektest::program("vekexist");
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
        ::execl(prog.c_str(), "vekexist", pattern.c_str(), static_cast<char*>(nullptr));
        ::_exit(101);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(FileExistence, UnsearchableDirectoryIsAccessDenied) {
    vektest::scratch_dir dir;
    ::chmod(dir.file("").c_str(), 0755);
    ::mkdir(dir.file("closed").c_str(), 0755);
    vektest::write_text(dir.file("closed/a.dat"), "x");
    ::chmod(dir.file("closed").c_str(), 0);
    const int status = run_unprivileged(dir.file("closed/*.dat"));
    if (status == 100 || status == 101) {
        ::chmod(dir.file("closed").c_str(), 0755);
        GTEST_SKIP() << "vekexist cannot be run as an unprivileged user here";
    }
    EXPECT_EQ(status, 5);
    ::chmod(dir.file("closed").c_str(), 0755);
    EXPECT_EQ(run_unprivileged(dir.file("closed/*.dat")), 0);
}

TEST(WildcardMatch, StarAndQuestionMark) {
    struct M {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*", "a", true},        {"*", "", true},          {"a*b", "ab", true},      {"a*b", "axxb", true},
        {"a*b", "axxbc", false}, {"a*b*c", "abxbc", true}, {"?", "", false},         {"??", "ab", true},
        {"a?c", "abc", true},    {"a?c", "ac", false},     {"*.DAT", "X.DAT", true}, {"*.DAT", "X.DATA", false},
        {"[a]", "a", false},     {"[a]", "[a]", true},     {"*a*a", "aaa", true},    {"*x", "aaa", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vekexist::wildcard_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
    }
}
