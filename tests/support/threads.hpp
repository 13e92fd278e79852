// SPDX-License-Identifier: Apache-2.0
// What the tests that run a program on several thread counts share: the
// variable that sets the count, the generator run, and where two outputs
// first differ.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/e2e.hpp"

namespace vektest {

// VEK_THREADS set to `threads` while it lives, as it was afterwards.
class threads_set {
public:
    explicit threads_set(unsigned threads) {
        if (const char* v = std::getenv("VEK_THREADS")) old_ = v;
        ::setenv("VEK_THREADS", std::to_string(threads).c_str(), 1);
    }
    ~threads_set() {
        if (old_)
            ::setenv("VEK_THREADS", old_->c_str(), 1);
        else
            ::unsetenv("VEK_THREADS");
    }
    threads_set(const threads_set&) = delete;
    threads_set& operator=(const threads_set&) = delete;

private:
    std::optional<std::string> old_;
};

// Runs vekgen with `opts` into `dir` (replacing what is there): its status,
// with its standard error in `why`.
inline int generate_into(const std::string& dir, const std::vector<std::string>& opts, std::string* why = nullptr) {
    std::vector<std::string> args = opts;
    args.push_back("-f");
    args.push_back(dir);
    const auto r = run(program("vekgen"), args);
    if (why) *why = r.err;
    return r.status;
}

// Where two texts (`what`: "reports", "dumps") first differ, with the text
// around it in each.
inline std::string first_difference(const std::string& what, const std::string& one_thread, const std::string& b) {
    std::size_t i = 0;
    while (i < one_thread.size() && i < b.size() && one_thread[i] == b[i]) ++i;
    const std::size_t from = i < 200 ? 0 : i - 200;
    return what + " differ at byte " + std::to_string(i) + " (sizes " + std::to_string(one_thread.size()) + " and " +
           std::to_string(b.size()) + ")\none thread:\n" + one_thread.substr(from, 400) + "\nthis run:\n" +
           b.substr(from, 400);
}

}  // namespace vektest
