// SPDX-License-Identifier: Apache-2.0
// The cross-check of a table and one of its indexes: every leaf entry names
// a live row (a user record, or a pointer record whose row exists), the key
// it holds equals the key built from that row's columns, and every live row
// has exactly one entry.
//
// Memory: one digest and one byte of flags a slot of the data file, found in
// a first pass over its slot directories; entries and rows are then matched
// by their place, in one pass over the index and one over the data file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "format/index.hpp"
#include "format/rowdecode.hpp"

namespace vekrecover {

// The kinds of disagreement, in the order they are reported.
enum class agreement_fault : std::uint8_t {
    dangling,   // an entry names no live row: a free or discarded slot, no such slot or page, a record that is no row
    duplicate,  // a row is named by more than one entry
    unindexed,  // a live row has no entry
    key,        // the entry's key differs from the key built from the row's columns
};
inline constexpr std::size_t agreement_kinds = 4;
const char* agreement_name(agreement_fault f);   // "dangling", "duplicate", "unindexed", "key"
const char* agreement_words(agreement_fault f);  // for a person

struct agreement_case {
    agreement_fault kind = agreement_fault::dangling;
    std::uint32_t page = 0, slot = 0;       // the place the entry names, or the row's home
    std::string why;                        // what lies there (dangling), or more
    std::vector<std::string> row_key;       // the key built from the row (when there is a row)
    std::vector<std::string> entry_key;     // the key the entry holds (when there is an entry)
    std::uint64_t entry_digest = 0;         // a key case: the digest of the entry's key, to find its texts
};

struct cross_request {
    std::string datfile, inxfile;
    std::uint32_t root = 0;                  // the index's root page
    std::vector<vek::SQLI_KEYPART> parts;    // its key parts
    std::vector<int> columns;                // the column of each part, -1 when it cannot be placed
    std::vector<vek::column_layout> table;   // the table description's columns
    std::uint8_t ttoken = 0;
    std::size_t max_cases = 10;              // cases of each kind given in full
};

struct cross_result {
    bool ran = false;
    std::string error;
    std::uint64_t entries = 0, rows = 0, unbuilt = 0;  // unbuilt: rows whose key columns hold faulty values
    std::uint64_t counts[agreement_kinds] = {};
    std::vector<agreement_case> cases;                 // the first max_cases of each kind
    std::uint64_t total() const {
        std::uint64_t t = 0;
        for (const std::uint64_t c : counts) t += c;
        return t;
    }
};

cross_result cross_check(const cross_request& r);

}  // namespace vekrecover
