// SPDX-License-Identifier: Apache-2.0
// Builds index files page by page for the verifier's tests: free page maps,
// root and non-root nodes with their root vectors, key directories and key
// records, all consistent unless a test damages them afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/formats.hpp"

namespace idxtest {

using bytes_t = std::vector<std::uint8_t>;

vek::SQLI_KEYPART keypart(std::uint16_t type, std::int16_t clen, std::uint16_t nullable);
vek::SQLI_KEYPART decimal_keypart(std::uint8_t m, std::uint8_t n, std::uint16_t nullable);

struct index_def {
    std::uint8_t unique = 1;
    std::vector<vek::SQLI_KEYPART> parts;
};

// One key value: its bytes (exactly the part's size for a fixed type) or null.
struct kval {
    bytes_t data;
    bool null = false;
};

// The key values of one key record, laid out as the index stores them.
bytes_t encode_key(const index_def& def, const std::vector<kval>& values);
// rec_length, the key values and four bytes of data (a row id or a child page).
bytes_t key_record(const bytes_t& key, std::uint32_t data);
bytes_t dummy_high_key();

// Smallest and largest bytes of the key values of `def`.
std::uint16_t min_key_bytes(const index_def& def);
std::uint16_t max_key_bytes(const index_def& def);

struct node_shape {
    std::uint32_t itoken = 0;
    std::uint8_t node_type = vek::nt_root_leaf;
    std::uint16_t tree_lvl = 0;
    std::uint32_t nxt_leaf = 0;
    const index_def* def = nullptr;  // root nodes: written into the root vector
    std::uint32_t first_leaf = 0;
    std::vector<bytes_t> records;
    bool dummy_hi = false;  // the last record is a dummy high key
};

// A page with a correct header for page `pgno` of the file with `token`, and
// its tail in log sequence number form.
vek::page blank_page(std::uint32_t pgno, std::uint16_t token);
vek::page node_page(std::uint32_t pgno, std::uint16_t token, const node_shape& shape);
// A free page map; `used` lists the covered pages (1..16000) marked used.
vek::page map_page(std::uint32_t pgno, std::uint16_t token, std::uint16_t pagecnt,
                   const std::vector<std::uint32_t>& used);

// Writes the tail again after a change: the form the page already has.
void retail(vek::page& pg);
// Switches a page to the checksum form of the tail.
void checksum_tail(vek::page& pg);

// Offsets in a node page.
inline constexpr std::size_t nh = 50;   // node header
inline constexpr std::size_t rv = 81;   // root vector (root) or key directory (other nodes)

void write_index(const std::string& path, const std::vector<vek::page>& pages);

// Ready-made indexes.
index_def int_def();  // one integer key part, not nullable
// Page 0: map; page 1: a root that is its own only leaf with `rows` records.
std::vector<vek::page> single_leaf_index(std::uint16_t token, int rows = 5);
// Page 0: map; page 1: root (level 2); page 2: inner node; pages 3..5: leaves
// in a chain; page 6: free, filled with garbage; page 7: the root leaf of a
// second index over every key part type.
std::vector<vek::page> multi_level_index(std::uint16_t token);
index_def all_types_def();

}  // namespace idxtest
