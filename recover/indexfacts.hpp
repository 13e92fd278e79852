// SPDX-License-Identifier: Apache-2.0
// What the index file says of the table's indexes: the meta index entries
// (table token, index identifier, root page) and, for each index, the
// definition its root vector holds (unique or not, the key parts).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/index.hpp"
#include "pagereader.hpp"

namespace vekrecover {

struct index_facts {
    std::uint16_t iid = 0;          // from the meta index entry
    std::int64_t table_token = 0;   // the entry's first key value
    std::uint32_t root_page = 0;    // the entry's data: the index's root page
    bool root_read = false;         // the root page was read and holds a root vector
    std::string error;              // why not
    std::uint8_t node_type = 0;
    std::uint16_t tree_lvl = 0;
    std::uint8_t unique = 0;        // the index type: 0 not unique; 1 and 0x81 unique
    std::uint8_t numkeys = 0;       // as stored
    std::vector<vek::SQLI_KEYPART> parts;  // the key parts that lie in the root vector (16 at most)
    std::vector<std::string> notes; // what is odd, for a person

    bool is_unique() const { return unique == 1 || unique == 0x81; }
};

struct index_file_facts {
    std::string name;
    bool exists = false;
    bool opened = false;
    std::string error;              // why the file could not be read
    std::uint64_t size = 0;

    std::uint32_t meta_root = 0;    // the meta index root page looked at
    bool meta_from_directory = false;  // the table directory named it (else page 1, where it lies by default)
    bool meta_read = false;         // the meta index could be read
    std::string meta_error;         // why not
    std::vector<std::string> meta_notes;
    std::vector<index_facts> indexes;  // in the meta index's order
};

// Reads the meta index at `meta_root` (the table directory's `metatok`, or
// nothing when the table directory is unknown: page 1 is then read) and the
// root of every index it lists.
index_file_facts read_index_facts(const std::string& name, std::optional<std::uint32_t> meta_root);

}  // namespace vekrecover
