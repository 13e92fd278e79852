// SPDX-License-Identifier: Apache-2.0
#include "support/e2e.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Runs a program as a child process and handles the files that tests give it and get back. Output
// goes to files in a scratch directory, read back once the child has ended. The byte, text and
// page helpers build on one another: page writes go through patch, which changes bytes in place.
// Most failures throw std::runtime_error, but read_text does not.
extern char** environ;

namespace vektest {

namespace fs = std::filesystem;

std::string program(const std::string& name) { return std::string(VEK_BIN_DIR) + "/" + name; }

run_result run(const std::string& prog, const std::vector<std::string>& args, const std::string& cwd) {
    scratch_dir io;
    const std::string out_path = io.file("stdout"), err_path = io.file("stderr");
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(prog.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    // The child leaves with _exit, so the parent's buffered output and exit handlers do not run
    // twice. Status 126 means the setup failed, 127 that execv did.
    if (pid == 0) {
        int o = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0) _exit(126);
        dup2(o, 1);
        dup2(e, 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        // A program that waits for ever (on a FIFO, say) is ended, and the
        // run reads as killed, instead of holding the tests.
        alarm(120);
        // A pending alarm survives execv, so it still applies to the new program.
        execv(prog.c_str(), argv.data());
        _exit(127);
    }
    int st = 0;
    // A caught signal can interrupt waitpid; st is decoded only after the child has been reaped.
    while (waitpid(pid, &st, 0) < 0) {
    }
    run_result r;
    // An exit with 4 gives 4; death by a signal gives -1.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = read_text(out_path);
    r.err = read_text(err_path);
    return r;
}

scratch_dir::scratch_dir() {
    // mkdtemp replaces the X's in place, so tmpl holds the real name afterwards.
    std::string tmpl = (fs::temp_directory_path() / "vektest-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

scratch_dir::~scratch_dir() {
    // With an error code, remove_all reports a failure there instead of throwing from the
    // destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// Covers one level only. Links are tested first and not followed, so a dangling link is still
// recorded.
dir_state snapshot(const std::string& dir) {
    dir_state state;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        const auto st = e.symlink_status();
        if (fs::is_symlink(st))
            state[name] = "link to " + fs::read_symlink(e.path()).string();
        else if (fs::is_regular_file(st))
            state[name] = "file " + read_text(e.path().string());
        else if (fs::is_directory(st))
            state[name] = "directory";
        else
            state[name] = "special";
    }
    return state;
}

bool exists(const std::string& path) {
    struct stat st;
    // lstat counts a dangling link as existing, while file_size follows links.
    return ::lstat(path.c_str(), &st) == 0;
}

std::uint64_t file_size(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("no such file: " + path);
    return std::uint64_t(st.st_size);
}

// A file that cannot be opened reads as empty; dep_pages in the recovery tests relies on this when
// there is no list.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::uint8_t> read_bytes(const std::string& path) {
    std::string s = read_text(path);
    return {s.begin(), s.end()};
}

void write_bytes(const std::string& path, const std::vector<std::uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

void write_text(const std::string& path, const std::string& text) {
    write_bytes(path, {text.begin(), text.end()});
}

// The file must exist and is not truncated; a short write throws.
void patch(const std::string& path, std::uint64_t off, const std::vector<std::uint8_t>& data) {
    int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    ssize_t n = ::pwrite(fd, data.data(), data.size(), off_t(off));
    ::close(fd);
    if (n != ssize_t(data.size())) throw std::runtime_error("cannot patch " + path);
}

vek::page read_page(const std::string& path, std::uint64_t n) {
    vek::page pg;
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    ssize_t got = ::pread(fd, pg.data(), vek::page_size, off_t(vek::page_offset(n)));
    ::close(fd);
    // A partial last page throws, so callers only get whole pages.
    if (got != ssize_t(vek::page_size)) throw std::runtime_error("short page read of " + path);
    return pg;
}

void write_page(const std::string& path, std::uint64_t n, const vek::page& pg) {
    patch(path, vek::page_offset(n), std::vector<std::uint8_t>(pg.bytes.begin(), pg.bytes.end()));
}

}  // namespace vektest
