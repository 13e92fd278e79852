// SPDX-License-Identifier: Apache-2.0
// The table a generation writes: its columns in description order and the
// key columns of its unique index.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/formats.hpp"
#include "genstate.hpp"
#include "schematext.hpp"

namespace vekgen {

struct column {
    std::string name;
    vek::col_desc desc{};
};

struct schema {
    std::vector<column> cols;
    std::vector<int> key;  // column indices in key order; empty: no unique index
    // Rows may stop before any column from this index on (all of them are
    // nullable); cols.size() when the last column is not nullable.
    std::size_t first_optional = 0;
};

// Type names of the schema text, and back.
const char* type_name(std::uint16_t type);
bool type_from_name(const std::string& name, std::uint16_t& type);

// The built-in table; `k` selects its unique index.
schema default_schema(key_kind k);

// Reads a schema text (the reader in common/schematext.hpp); the key line
// of index 1 gives the unique index. On failure returns false with a message
// in `err`.
bool parse_schema(const std::string& text, schema& out, std::string& err);

// Computes first_optional and checks the rules every generated table must
// keep (valid descriptors, at most 255 columns, a row that fits a page, key
// parts of key types with a key that fits an index page).
bool finish_schema(schema& s, std::string& err);

}  // namespace vekgen
