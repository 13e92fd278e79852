// SPDX-License-Identifier: Apache-2.0
// Runs a program's core in a child process under the fault seam, so that a
// test can end it (as a kill would) or hold it at a chosen write.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace relfix {

using core_fn = std::int16_t (*)(int, char**);

// Writes to files whose path ends in one of `suffixes`, counted together.
struct write_point {
    std::vector<std::string> suffixes;
    int k;  // the write before which the child acts, from 1
};

// Runs `core` in a child that ends with status 99 at once, before the k-th
// counted write. Returns the child's exit status (99 when it was stopped).
int run_stopped(core_fn core, const std::vector<std::string>& args, const write_point& at);

// Counts the writes a whole run makes to files with those suffixes.
int count_writes(core_fn core, const std::vector<std::string>& args, const std::vector<std::string>& suffixes,
                 int* status = nullptr);

// A child held before its k-th counted write until `release` is called.
class held_run {
public:
    held_run(core_fn core, const std::vector<std::string>& args, const write_point& at);
    ~held_run();
    // Waits until the child has reached the write; false when it ended first.
    bool wait_held();
    // Lets the child go on and returns its exit status.
    int release();

private:
    int pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
};

}  // namespace relfix
