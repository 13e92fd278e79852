// SPDX-License-Identifier: Apache-2.0
// Helpers of the end-to-end tests: a scratch directory per test, running a
// program of the suite, reading, writing and patching files.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "format/page.hpp"

namespace vektest {

// Full path of a program built by the project (vekscan, vekgen, ...).
std::string program(const std::string& name);

struct run_result {
    int status = -1;  // exit status as the shell sees it (0..255), -1 when killed
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs `prog` with `args` in directory `cwd` (the current one when empty).
run_result run(const std::string& prog, const std::vector<std::string>& args, const std::string& cwd = "");

// A fresh directory removed with everything in it at the end of the test.
class scratch_dir {
public:
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// What a directory holds: each name with what it is and, for a regular
// file, all its bytes; a link with its target. Two snapshots are equal
// exactly when no file of the directory was created, removed, renamed or
// changed in between.
using dir_state = std::map<std::string, std::string>;
dir_state snapshot(const std::string& dir);

bool exists(const std::string& path);
std::uint64_t file_size(const std::string& path);
std::string read_text(const std::string& path);  // empty when missing
std::vector<std::uint8_t> read_bytes(const std::string& path);
void write_bytes(const std::string& path, const std::vector<std::uint8_t>& data);
void write_text(const std::string& path, const std::string& text);

// Page n of a file, and writing it back in place.
vek::page read_page(const std::string& path, std::uint64_t n);
void write_page(const std::string& path, std::uint64_t n, const vek::page& pg);
// Patches `data` into a file at byte `off`.
void patch(const std::string& path, std::uint64_t off, const std::vector<std::uint8_t>& data);

}  // namespace vektest
