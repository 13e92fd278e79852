// SPDX-License-Identifier: Apache-2.0
// Runs of a program core inside a directory of real files, for the targets
// that fuzz command lines (fuzz_argv, fuzz_vekexist): the run's working
// directory, its console output kept out of the fuzzer's log, a watchdog
// that turns a run that never ends into a finding that names it, and the
// oracle's way of failing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vekfuzz {

// Seconds a run may take before the watchdog stops the process.
inline constexpr int run_limit_seconds = 5;

// Calls `core` with `args` (argv[0] is added) with `dir` as the working
// directory, standard output and error sent to /dev/null (unless the
// environment sets VEK_FUZZ_VERBOSE), and returns its status as the shell
// sees it (0..255). With VEK_FUZZ_TRACE set, each run is named on standard
// error with its status. Descriptors the run leaves open are closed. A run that
// has not returned after run_limit_seconds ends the process with a line
// naming `what`.
int call_in(const std::string& dir, std::int16_t (*core)(int, char**), const std::vector<std::string>& args,
            const std::string& what);

// The program and arguments of a run, for messages.
std::string describe(const char* program, const std::vector<std::string>& args);

// Writes "fuzz: <text>" to the real standard error and aborts, so that the
// fuzzer keeps the input.
[[noreturn]] void fail(const std::string& text);

// Removes a directory tree (no symbolic link is followed).
void remove_tree(const std::string& path);

}  // namespace vekfuzz
