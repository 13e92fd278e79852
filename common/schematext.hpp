// SPDX-License-Identifier: Apache-2.0
// The schema text: a table's column names and types and the key columns of
// its indexes, one statement a line, as an administrator writes it for the
// generator (`vekgen -c`) and for `vekrecover --schema`:
//
//   column NAME TYPE [LENGTH] [null|notnull]     (nullable unless notnull)
//   key NAME [NAME ...]          the key columns of index 1, in key order
//   key IID NAME [NAME ...]      those of index IID (1 to 65535)
//   key none  /  key IID none    the index has no key line's columns
//
// '#' starts a comment. The reader checks the text only: names, types,
// lengths that parse, no column or index given twice, key columns that are
// columns. Whether the table is one a program can use is the program's rule.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/row.hpp"

namespace vek {

struct schema_column {
    std::string name;
    col_desc desc{};
};

// A key line: the index it names and its columns (indices into the
// columns, in key order; empty for `none`).
struct schema_key {
    std::uint16_t iid = 1;
    std::vector<int> columns;
};

struct schema_text {
    std::vector<schema_column> columns;  // in description order
    std::vector<schema_key> keys;        // in the order of their lines

    // The key line of index `iid`, or nullptr when the text has none.
    const schema_key* key(std::uint16_t iid) const;
};

// The type names of the schema text ("smallint", "integer", "decimal", ...)
// and back; "?" for a code that has no name.
const char* column_type_name(std::uint16_t type);
bool column_type_from_name(const std::string& name, std::uint16_t& type);

// A column descriptor as the schema text gives it: `length` is the
// precision for a decimal (`scale` its scale), bytes for the other types.
col_desc schema_column_desc(std::uint16_t type, int length, bool nullable, int scale = 0);

// Reads a schema text; false with the reason in `err` ("schema line 3:
// unknown type 'blob'", "key column B is not a column").
bool parse_schema_text(const std::string& text, schema_text& out, std::string& err);

}  // namespace vek
