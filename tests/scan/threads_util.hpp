// SPDX-License-Identifier: Apache-2.0
// What the threads tests share: all a run of vekscan leaves that a user or
// a script can see, compared whole.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan/scan_test_util.hpp"
#include "support/threads.hpp"
#include "vekscan.hpp"

namespace scanfix {

// The first page of batch `k` of the page loop on worker threads.
inline std::uint32_t batch_edge(unsigned k) {
    std::uint64_t chunks = 0;
    for (unsigned j = 0; j < k; ++j) chunks += vekscan::batch_size(j);
    return std::uint32_t(chunks * vekscan::chunk_pages);
}

// All a run leaves: its status and standard streams, the report, the data
// file and the damaged-page list (empty `dep` and `dep_exists` false: none).
struct outcome {
    int status = -1;
    std::string out, err, report;
    std::vector<std::uint8_t> data, dep;
    bool dep_exists = false;
};

inline std::string describe_first_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + ", first difference at byte " +
           std::to_string(i) + " (page " + std::to_string(i / 4096) + ")";
}

// Compares what a run left with what the one-thread run left.
inline void expect_same_outcome(const outcome& actual, const outcome& one_thread) {
    EXPECT_EQ(actual.status, one_thread.status);
    EXPECT_EQ(actual.out, one_thread.out);
    EXPECT_EQ(actual.err, one_thread.err);
    EXPECT_SAME_TEXT(actual.report, one_thread.report);
    EXPECT_TRUE(actual.data == one_thread.data) << "data file: " << describe_first_difference(actual.data, one_thread.data);
    EXPECT_EQ(actual.dep_exists, one_thread.dep_exists);
    EXPECT_TRUE(actual.dep == one_thread.dep) << "damaged-page list: " << describe_first_difference(actual.dep, one_thread.dep);
}

}  // namespace scanfix
