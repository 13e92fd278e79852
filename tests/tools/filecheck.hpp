// SPDX-License-Identifier: Apache-2.0
// An independent reader of what vekgen writes: decodes the data file and the
// index file with the common formats and lists every rule they break.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/manifest.hpp"

namespace vekgen_test {

using vektest::manifest_row;

struct expect {
    std::uint16_t token = 1;
    bool sign = false;
    std::uint32_t signature = 0;
    std::string tail = "lsn";  // lsn, checksum, mixed
};

// What the checks found besides the faults.
struct data_info {
    std::uint32_t pages = 0;
    std::uint32_t metatok = 0;
    std::uint64_t rows = 0, overflow = 0, pointers = 0, free_slots = 0;
    std::map<std::uint32_t, std::uint32_t> pointer_to;  // home rid -> overflow rid
    std::vector<std::uint16_t> coltypes;
};

struct index_info {
    std::uint32_t pages = 0;
    std::uint32_t root = 0;
    std::uint32_t levels = 0;
    std::uint32_t leaves = 0;
    std::uint32_t dummies = 0;
    // Leaf records in chain order: key bytes in hex and the row identifier.
    std::vector<std::pair<std::string, std::uint32_t>> leaf;
};

// Each function returns the faults it found (empty: the file keeps every rule).
std::vector<std::string> check_data_file(const std::string& path, const expect& e, data_info& out);
std::vector<std::string> check_index_file(const std::string& path, const expect& e, std::uint32_t metatok,
                                          index_info& out);

std::string join(const std::vector<std::string>& v);

}  // namespace vekgen_test
