// The leaf entries of one index, read page by page rather than along the
// leaf chain (a damaged index keeps the entries of its sound leaves): each
// entry's key values, as they lie in the key record, and the record
// identifier of the row it names.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "format/index.hpp"

namespace vekrecover {

struct index_entries {
    std::unordered_map<std::uint32_t, std::string> by_rid;               // record identifier -> key values
    std::unordered_map<std::string, std::vector<std::uint32_t>> by_key;  // key values -> record identifiers
    std::uint64_t leaves = 0;        // leaf pages of the index read
    std::uint64_t entries = 0;       // leaf entries read (kept or not)
    std::uint64_t bad_records = 0;   // key records that could not be read
};

// Reads every page of `inxfile` in use that is a leaf of the index whose
// root is `root`, and keeps the entries whose record identifier `keep`
// accepts. False with the reason when the file cannot be read.
bool read_index_entries(const std::string& inxfile, std::uint32_t root, std::span<const vek::SQLI_KEYPART> parts,
                        const std::function<bool(std::uint32_t)>& keep, index_entries& out, std::string& error);

}  // namespace vekrecover
