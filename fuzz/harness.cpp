// SPDX-License-Identifier: Apache-2.0
#include "harness.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "vekrros2.hpp"

namespace vekfuzz {

namespace {

[[noreturn]] void throwing_exit(int status) { throw exit_called{status}; }

// Filled in by install_seam, which passes on its address; static storage keeps that address valid
// for the whole process.
vek::os_services seam;

}  // namespace

const std::string& scratch() {
    // Never destroyed, so that it outlives the removal at exit.
    static const std::string& dir = *new std::string([] {
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string d = std::string(base) + "/vekfuzz." + std::to_string(getpid());
        mkdir(d.c_str(), 0700);
        // Removed with its files when the process ends normally.
        std::atexit([] {
            // rmdir takes only an empty directory, so the files go first.
            reset();
            rmdir(scratch().c_str());
        });
        return d;
    }());
    return dir;
}

std::string path(const std::string& name) { return scratch() + "/" + name; }

void reset() {
    DIR* d = opendir(scratch().c_str());
    if (!d) return;
    // The names are gathered before the first unlink, so that the directory does not change under
    // readdir. unlink does not remove subdirectories, so they stay.
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
    closedir(d);
    for (const auto& n : names) unlink(path(n).c_str());
}

void put(const std::string& name, const std::uint8_t* data, std::size_t n) {
    int fd = open(path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) std::abort();
    std::size_t done = 0;
    // write may take fewer bytes than asked, so the loop resumes at `done`; with n == 0 it never
    // runs and the file is left empty.
    while (done < n) {
        ssize_t w = write(fd, data + done, n - done);
        if (w <= 0) std::abort();
        done += std::size_t(w);
    }
    close(fd);
}

void install_seam() {
    static bool done = false;
    if (done) return;
    seam = vek::posix_os_services();
    seam.exit = throwing_exit;
    vek::set_os_services(&seam);
    done = true;
}

int call(std::int16_t (*core)(int, char**), const std::vector<std::string>& args) {
    install_seam();
    // argv points into these copies, so the core gets writable strings and the caller's args stay
    // as they were. `own` must not grow once the pointers are taken.
    std::vector<std::string> own{"prog"};
    own.insert(own.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : own) argv.push_back(a.data());
    argv.push_back(nullptr);
    try {
        return core(int(own.size()), argv.data());
    } catch (const exit_called& e) {
        return e.status;
    }
}

}  // namespace vekfuzz
