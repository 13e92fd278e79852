// SPDX-License-Identifier: Apache-2.0
// Command lines over a directory of real files: each input names a program
// core and an argument vector (argv_inputs.hpp) made of the names of a
// directory built once per process: a generated table (data file with two
// damaged pages, index with a damaged leaf, damaged-page list), a second
// table whose names differ in case only, a report, a text file, a copy of
// the data file under a text name, a FIFO, a subdirectory and symbolic links
// (to the data file, to the index, to /dev/zero). The directory is restored
// from memory before every run.
//
// The oracle, checked after every run (a failure aborts, so the fuzzer keeps
// the input):
// - the status is one of the program's own;
// - a reader (vektblverify, vekdump, vekexist) leaves every storage file
//   byte for byte as it was; vekidxverify may only rename its index file to
//   the EIX name, bytes unchanged;
// - vekscan may change only its data file and its damaged-page list (and
//   create that list), vekrebuild only its data file and rename its index;
//   neither changes anything when the data file is an index by structure;
// - no storage file grows, and no storage file is created but those;
// - no run waits on the FIFO or reads /dev/zero without end (the watchdog).
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "argv_inputs.hpp"
#include "harness.hpp"
#include "rundir.hpp"
#include "vekdump.hpp"
#include "vekexist.hpp"
#include "vekgen.hpp"
#include "vekguard.hpp"
#include "vekidxverify.hpp"
#include "vekrebuild.hpp"
#include "vekscan.hpp"
#include "vekrros2.hpp"
#include "vektblverify.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;

enum class kind { file, link, fifo, dir };

struct entry {
    std::string name;
    kind k;
    bytes data;          // a file's bytes
    std::string target;  // a link's target
    bool storage = false;  // a storage file: by its name or by its first page
};

struct program {
    const char* name;
    std::int16_t (*core)(int, char**);
    std::set<int> statuses;  // as the shell sees them
};

const program programs[vekfuzz::argv_program_count] = {
    {"vekscan", vekscan_run, {0, 2, 4, 241, 243, 245, 247, 249, 253}},
    {"vekrebuild", vekrebuild_run, {0, 2, 10, 237, 243, 245, 247, 249, 253}},
    {"vektblverify", vektblverify_run, {0, 4, 244, 250, 254}},
    {"vekidxverify", vekidxverify_run, {0, 4, 250, 254}},
    {"vekdump", vekdump_run, {0, 1, 2}},
    {"vekexist", vekexist_run, {0, 2, 3, 5, 123, 255}},
};
enum { p_scan, p_rebuild, p_tblverify, p_idxverify, p_dump, p_exist };

bytes read_all(const std::string& path) {
    bytes b;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return b;
    std::uint8_t buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) b.insert(b.end(), buf, buf + n);
    ::close(fd);
    return b;
}

void write_all(const std::string& path, const bytes& b) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) vekfuzz::fail("cannot restore " + path + ": " + std::strerror(errno));
    std::size_t done = 0;
    while (done < b.size()) {
        const ssize_t w = ::write(fd, b.data() + done, b.size() - done);
        if (w <= 0) vekfuzz::fail("cannot restore " + path);
        done += std::size_t(w);
    }
    ::close(fd);
}

bool ends_with_nocase(const std::string& s, const char* tail) {
    const std::size_t n = std::strlen(tail);
    if (s.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = s[s.size() - n + i];
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (c != tail[i]) return false;
    }
    return true;
}

bool storage_name(const std::string& s) {
    for (const char* ext : {".DAT", ".INX", ".DEP", ".EIX"})
        if (ends_with_nocase(s, ext)) return true;
    return false;
}

// The names the programs derive from their first argument.
std::string scan_dep_name(const std::string& dat) {  // the last three characters replaced
    return dat.size() >= 3 ? dat.substr(0, dat.size() - 3) + "DEP" : "";
}
std::string eix_name(const std::string& inx) { return (inx.size() >= 3 ? inx.substr(0, inx.size() - 3) : "") + "EIX"; }
std::string rebuild_name(const std::string& dat, const char* ext) {  // after the base name's first period
    const std::size_t base = dat.find_last_of('/');
    const std::size_t dot = dat.find('.', base == std::string::npos ? 0 : base + 1);
    return dot == std::string::npos ? "" : dat.substr(0, dot + 1) + ext;
}

// --- the FIFO's reader -------------------------------------------------------
// The directory's FIFO is held open for reading and writing by this process
// and drained by a thread, so that a run writing a report into it never
// blocks on the open or on a full pipe; a run that reads it still meets no
// data and would wait for ever, which the watchdog reports.
std::atomic<int> drain_fd{-1};
std::atomic<int> drain_seen{-1};

void start_drain() {
    std::thread([] {
        std::uint8_t sink[65536];
        for (;;) {
            const int fd = drain_fd.load();
            drain_seen.store(fd);
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0 && (p.revents & POLLIN))
                while (::read(fd, sink, sizeof sink) > 0) {
                }
        }
    }).detach();
}

void hold_fifo(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) vekfuzz::fail("cannot hold the FIFO " + path);
    const int old = drain_fd.exchange(fd);
    while (drain_seen.load() == old && old >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (old >= 0) ::close(old);
}

// --- the directory -----------------------------------------------------------

struct directory {
    std::string path;
    std::vector<entry> entries;
    std::map<std::string, const entry*> by_name;
    std::uint64_t fifo_ino = 0;

    std::string at(const std::string& name) const { return path + "/" + name; }
};

bytes dep_image(std::initializer_list<std::uint32_t> pages) {
    bytes b(512, 0);
    std::uint32_t i = 0;
    auto put = [&](std::uint32_t v) {
        for (int k = 0; k < 4; ++k) b[4 * i + k] = std::uint8_t(v >> (8 * k));
        ++i;
    };
    put(std::uint32_t(pages.size()));
    for (const auto p : pages) put(p);
    return b;
}

// A table written by the generator, as the bytes of its data and index file.
std::pair<bytes, bytes> generate(const std::string& dir, std::vector<std::string> opts) {
    ::mkdir(dir.c_str(), 0700);
    opts.insert(opts.begin(), "vekgen");
    opts.push_back("-f");
    opts.push_back(dir);
    std::vector<char*> argv;
    for (auto& o : opts) argv.push_back(o.data());
    argv.push_back(nullptr);
    if (vekgen_run(int(opts.size()), argv.data()) != 0) vekfuzz::fail("vekgen failed in " + dir);
    auto files = std::make_pair(read_all(dir + "/SQL00001.DAT"), read_all(dir + "/SQL00001.INX"));
    vekfuzz::remove_tree(dir);
    if (files.first.empty() || files.second.empty()) vekfuzz::fail("vekgen wrote no table in " + dir);
    return files;
}

void restore(directory& d);

directory& the_directory() {
    static directory& d = *new directory([] {
        directory k;
        k.path = vekfuzz::path("argv");
        const auto [dat, inx] = generate(vekfuzz::path("argv-gen1"),
                                         {"-n", "60", "-m", "10", "-d", "5", "-D", "zero:2", "-D", "slotoff:1,1", "-D", "ix-lsn"});
        const auto [dat2, inx2] = generate(vekfuzz::path("argv-gen2"), {"-n", "30", "-s", "2", "-T", "checksum", "-P"});
        const std::string report = "\n\nTessarobase table inspection report of an earlier run\n";
        const std::string notes = "notes of the administrator\n";
        k.entries = {
            {"SQL00001.DAT", kind::file, dat, "", true},
            {"SQL00001.INX", kind::file, inx, "", true},
            {"SQL00001.DEP", kind::file, dep_image({2}), "", true},
            {"sql00001.dat", kind::file, dat2, "", true},
            {"sql00001.INX", kind::file, inx2, "", true},
            {"report.txt", kind::file, bytes(report.begin(), report.end()), "", false},
            {"notes.txt", kind::file, bytes(notes.begin(), notes.end()), "", false},
            {"copy.txt", kind::file, dat, "", true},
            {"SQL00002.DAT", kind::fifo, {}, "", false},
            {"sub", kind::dir, {}, "", false},
            {"link", kind::link, {}, "SQL00001.DAT", false},
            {"SQL00004.DAT", kind::link, {}, "/dev/zero", false},
            {"idx", kind::link, {}, "SQL00001.INX", false},
        };
        return k;
    }());
    static bool ready = false;
    if (!ready) {
        ready = true;
        for (const auto& e : d.entries) d.by_name[e.name] = &e;
        ::mkdir(d.path.c_str(), 0700);
        // Removed before the harness empties its own directory at exit.
        std::atexit([] { vekfuzz::remove_tree(the_directory().path); });
        start_drain();
        restore(d);
    }
    return d;
}

void restore(directory& d) {
    // Whatever a run created goes.
    if (DIR* dir = ::opendir(d.path.c_str())) {
        std::vector<std::string> extra;
        while (const dirent* e = ::readdir(dir))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..") && !d.by_name.count(e->d_name))
                extra.push_back(e->d_name);
        ::closedir(dir);
        for (const auto& n : extra) vekfuzz::remove_tree(d.at(n));
    }
    for (const auto& e : d.entries) {
        const std::string p = d.at(e.name);
        struct stat sb;
        const bool there = ::lstat(p.c_str(), &sb) == 0;
        switch (e.k) {
            case kind::file:
                if (there && !S_ISREG(sb.st_mode)) vekfuzz::remove_tree(p);
                write_all(p, e.data);
                break;
            case kind::link: {
                char buf[256];
                const ssize_t n = there && S_ISLNK(sb.st_mode) ? ::readlink(p.c_str(), buf, sizeof buf) : -1;
                if (n >= 0 && std::string(buf, std::size_t(n)) == e.target) break;
                vekfuzz::remove_tree(p);
                if (::symlink(e.target.c_str(), p.c_str()) != 0) vekfuzz::fail("cannot restore " + p);
                break;
            }
            case kind::fifo:
                if (there && S_ISFIFO(sb.st_mode) && std::uint64_t(sb.st_ino) == d.fifo_ino) break;
                vekfuzz::remove_tree(p);
                if (::mkfifo(p.c_str(), 0600) != 0 || ::lstat(p.c_str(), &sb) != 0) vekfuzz::fail("cannot make " + p);
                d.fifo_ino = std::uint64_t(sb.st_ino);
                hold_fifo(p);
                break;
            case kind::dir:
                // Made afresh, empty: a run may have written into it.
                vekfuzz::remove_tree(p);
                if (::mkdir(p.c_str(), 0700) != 0) vekfuzz::fail("cannot restore " + p);
                break;
        }
    }
}

// --- the oracle ----------------------------------------------------------------

struct identity {
    std::uint64_t dev = 0, ino = 0;
    bool operator==(const identity& o) const { return dev == o.dev && ino == o.ino; }
};

bool identify(const std::string& path, identity& id) {
    struct stat sb;
    if (::stat(path.c_str(), &sb) != 0) return false;
    id = {std::uint64_t(sb.st_dev), std::uint64_t(sb.st_ino)};
    return true;
}

// What a run may do to the storage files, from its program and arguments.
struct allowance {
    std::vector<identity> change;          // files it may write (by what the names reached before the run)
    std::set<std::string> change_names;    // ... and by name
    std::string rename_from, rename_to;    // an index it may rename, bytes unchanged
    std::set<std::string> create;          // storage names it may create (a damaged-page list)
};

allowance allowed(const directory& d, int prog, const std::vector<std::string>& args) {
    allowance a;
    if (args.empty()) return a;
    const std::string& first = args[0];
    auto may_change = [&](const std::string& name) {
        if (name.empty()) return;
        a.change_names.insert(name);
        identity id;
        if (identify(d.at(name), id)) a.change.push_back(id);
    };
    switch (prog) {
        case p_scan:
        case p_rebuild: {
            // A data file that is an index by structure is refused: nothing changes.
            if (vek::storage_kind_of(d.at(first)) == vek::storage_kind::index) break;
            may_change(first);
            if (prog == p_scan) {
                const std::string dep = scan_dep_name(first);
                may_change(dep);
                a.create.insert(dep);
                a.create.insert(vek::vek_create_whole_temp_name(dep));  // left by a run stopped while creating it
            } else {
                a.rename_from = rebuild_name(first, "INX");
                a.rename_to = rebuild_name(first, "EIX");
            }
            break;
        }
        case p_idxverify:
            a.rename_from = first;
            a.rename_to = eix_name(first);
            break;
        default: break;
    }
    return a;
}

bool file_bytes(const std::string& path, bytes& out) {
    struct stat sb;
    if (::lstat(path.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) return false;
    out = read_all(path);
    return true;
}

void check(const directory& d, int prog, const std::vector<std::string>& args, int status, const allowance& a,
           const std::map<std::string, identity>& before) {
    const program& p = programs[prog];
    const std::string run = vekfuzz::describe(p.name, args);
    if (!p.statuses.count(status)) vekfuzz::fail(run + " ended with status " + std::to_string(status) + ", not one of its own");

    std::set<std::string> accounted;
    for (const auto& e : d.entries) {
        if (!e.storage) continue;
        const std::string path = d.at(e.name);
        bytes now;
        const bool there = file_bytes(path, now);
        if (there && now == e.data) continue;
        if (there) {
            const auto was = before.find(e.name);
            bool may = a.change_names.count(e.name) > 0;
            for (const auto& id : a.change) may = may || (was != before.end() && was->second == id);
            if (!may) vekfuzz::fail(run + " changed the storage file " + e.name + ", which it may not change");
            const std::size_t limit = std::max<std::size_t>(e.data.size(), ends_with_nocase(e.name, ".DEP") ? 512 : 0);
            if (now.size() > limit)
                vekfuzz::fail(run + " made the storage file " + e.name + " grow from " + std::to_string(e.data.size()) +
                              " to " + std::to_string(now.size()) + " bytes");
            continue;
        }
        // Gone: only an index renamed to its EIX name, whole.
        bytes renamed;
        if (e.name == a.rename_from && !a.rename_to.empty() && file_bytes(d.at(a.rename_to), renamed) &&
            renamed == e.data) {
            accounted.insert(a.rename_to);
            continue;
        }
        vekfuzz::fail(run + " removed or renamed the storage file " + e.name +
                      (a.rename_to.empty() ? "" : " (it may rename only " + a.rename_from + " to " + a.rename_to + ")"));
    }

    // No storage file is created but the damaged-page list of vekscan.
    DIR* dir = ::opendir(d.path.c_str());
    if (!dir) vekfuzz::fail("cannot read " + d.path);
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) names.push_back(e->d_name);
    ::closedir(dir);
    for (const auto& n : names) {
        if (d.by_name.count(n) || accounted.count(n) || !storage_name(n)) continue;
        struct stat sb;
        if (::lstat(d.at(n).c_str(), &sb) != 0) continue;
        if (a.create.count(n) && S_ISREG(sb.st_mode) && sb.st_size <= 512) continue;
        vekfuzz::fail(run + " created the storage file " + n + " (" + std::to_string(sb.st_size) + " bytes)");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vekfuzz::argv_plan plan;
    if (!vekfuzz::plan_argv(data, size, plan)) return 0;
    directory& d = the_directory();
    restore(d);
    std::map<std::string, identity> before;
    for (const auto& e : d.entries) {
        identity id;
        if (e.storage && identify(d.at(e.name), id)) before[e.name] = id;
    }
    const allowance a = allowed(d, plan.program, plan.args);
    const program& p = programs[plan.program];
    const int status = vekfuzz::call_in(d.path, p.core, plan.args, vekfuzz::describe(p.name, plan.args));
    check(d, plan.program, plan.args, status, a, before);
    return 0;
}
