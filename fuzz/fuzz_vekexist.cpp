// SPDX-License-Identifier: Apache-2.0
// vekexist: file name patterns over a small directory built once per
// process. Byte 0: bits 0-1 the number of arguments (0 to 3; the pattern is
// the first, "x" and "*" follow), bit 2 the pattern is the rest of the input
// as it is; else byte 1 chooses a directory part from `prefixes` and the rest
// of the input (without '/') is the last component.
//
// The oracle: the status is one of vekexist's own, and whenever the pattern
// lies in a directory of known contents, it is the answer those contents
// give by the rules of the manual (hidden names never match, only regular
// files count, `*` any run, `?` one character, all else literal), computed
// here by a matcher of its own.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "harness.hpp"
#include "rundir.hpp"
#include "vekexist.hpp"

namespace {

// What a directory of the tree holds: its regular files (links to one
// included) that are not hidden.
struct known_dir {
    std::vector<std::string> regular;
};

const known_dir top{{"SQL00001.DAT", "SQL00001.INX", "sql00001.dat", "a*b", "q?x", "[ab]", "back\\slash",
                     "UPPER.TXT", "x", "caf\xc3\xa9.txt", std::string(196, 'L') + ".DAT", "link"}};
const known_dir sub{{"inner.txt", "SQL00002.DAT"}};
const known_dir nothing{{}};

enum class dir_state { known, missing, wildcard };

struct prefix {
    const char* text;
    dir_state state;
    const known_dir* contents;
};

const prefix prefixes[] = {
    {"", dir_state::known, &top},
    {"./", dir_state::known, &top},
    {"sub/", dir_state::known, &sub},
    {"dirlink/", dir_state::known, &sub},
    {"./sub//", dir_state::known, &sub},
    {"sub/deeper/", dir_state::known, &nothing},
    {"empty/", dir_state::known, &nothing},
    {"nosuch/", dir_state::missing, nullptr},
    {"SQL00001.DAT/", dir_state::missing, nullptr},  // a file, not a directory
    {"fifo/", dir_state::missing, nullptr},
    {"dangling/", dir_state::missing, nullptr},
    {"s*b/", dir_state::wildcard, nullptr},
    {"su?/deeper/", dir_state::wildcard, nullptr},
};
constexpr std::size_t prefix_count = sizeof prefixes / sizeof prefixes[0];

void put(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != ssize_t(text.size())) vekfuzz::fail("cannot write " + path);
    ::close(fd);
}

const std::string& the_directory() {
    static const std::string& dir = *new std::string([] {
        const std::string d = vekfuzz::path("exist");
        vekfuzz::remove_tree(d);
        bool ok = ::mkdir(d.c_str(), 0700) == 0;
        for (const auto& n : top.regular)
            if (n != "link") put(d + "/" + n, n + "\n");
        for (const char* n : {".hidden", ".hid.DAT"}) put(d + "/" + n, "hidden\n");
        ok = ok && ::mkdir((d + "/sub").c_str(), 0700) == 0 && ::mkdir((d + "/sub/deeper").c_str(), 0700) == 0 &&
             ::mkdir((d + "/empty").c_str(), 0700) == 0;
        for (const auto& n : sub.regular) put(d + "/sub/" + n, n + "\n");
        put(d + "/sub/.dot", "hidden\n");
        ok = ok && ::symlink("SQL00001.DAT", (d + "/link").c_str()) == 0 &&
             ::symlink("nowhere", (d + "/dangling").c_str()) == 0 && ::symlink("sub", (d + "/dirlink").c_str()) == 0 &&
             ::mkfifo((d + "/fifo").c_str(), 0600) == 0;
        if (!ok) vekfuzz::fail("cannot build " + d);
        std::atexit([] { vekfuzz::remove_tree(the_directory()); });
        return d;
    }());
    return dir;
}

// The manual's matching rule, by dynamic programming over the pattern.
bool matches(const std::string& pattern, const std::string& name) {
    std::vector<char> can(name.size() + 1, 0), next;
    can[0] = 1;
    for (const char pc : pattern) {
        next.assign(name.size() + 1, 0);
        if (pc == '*') {
            char any = 0;
            for (std::size_t j = 0; j <= name.size(); ++j) next[j] = any = char(any | can[j]);
        } else {
            for (std::size_t j = 1; j <= name.size(); ++j)
                next[j] = char(can[j - 1] && (pc == '?' || pc == name[j - 1]));
        }
        can.swap(next);
    }
    return can[name.size()];
}

bool has_wildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// The status the manual gives for `last` inside the directory part `p`.
int expected(const prefix& p, const std::string& last) {
    const std::string full = std::string(p.text) + last;
    if (full.empty() || full.size() >= PATH_MAX || last.empty() || last.size() > NAME_MAX) return vekexist::invalid_name;
    if (p.state == dir_state::wildcard) return vekexist::invalid_name;
    if (p.state == dir_state::missing) return vekexist::path_not_found;
    if (!has_wildcard(last)) {
        if (last[0] == '.') return vekexist::file_not_found;
        for (const auto& n : p.contents->regular)
            if (n == last) return vekexist::found;
        return vekexist::file_not_found;
    }
    for (const auto& n : p.contents->regular)
        if (matches(last, n)) return vekexist::found;
    return vekexist::file_not_found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::string& dir = the_directory();
    const int count = data[0] & 3;
    const bool raw = data[0] & 4;
    const prefix& p = prefixes[data[1] % prefix_count];
    std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
    rest = rest.substr(0, rest.find('\0'));  // what a C string holds
    std::string name;
    if (raw) {
        name = rest;
    } else {
        for (const char c : rest)
            if (c != '/') name += c;
        name = p.text + name;
    }
    std::vector<std::string> args;
    const char* more[] = {"x", "*"};
    for (int i = 0; i < count; ++i) args.push_back(i == 0 ? name : more[i - 1]);

    const std::string run = vekfuzz::describe("vekexist", args);
    const int status = vekfuzz::call_in(dir, vekexist_run, args, run);
    static const std::set<int> own = {0, 2, 3, 5, 123, 255};
    if (!own.count(status)) vekfuzz::fail(run + " ended with status " + std::to_string(status) + ", not one of its own");

    int want = -1;
    if (count == 0) {
        want = 255;
    } else if (!raw) {
        want = expected(p, name.substr(std::strlen(p.text)));
    } else if (name.find('/') == std::string::npos) {
        want = expected(prefixes[0], name);
    }
    // Another program's help and version answers may be taught to vekexist too.
    const bool asks = count == 1 && (name == "--help" || name == "--version");
    if (want >= 0 && status != (want & 0xFF) && !(asks && status == 0))
        vekfuzz::fail(run + " ended with status " + std::to_string(status) + " where the manual gives " +
                      std::to_string(want & 0xFF));
    return 0;
}
