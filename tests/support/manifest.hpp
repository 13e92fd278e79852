// SPDX-License-Identifier: Apache-2.0
// The generator's manifest: every row it wrote, where it lies, its key and,
// when it was written with -V, every column's value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vektest {

struct manifest_row {
    std::uint32_t row = 0, home_rid = 0, home_page = 0, home_slot = 0, rec_page = 0, rec_slot = 0;
    bool moved = false, deleted = false;
    std::string key_hex;             // the key values as they lie in the leaf record
    std::vector<std::string> texts;  // the key values as the vertical lost row layout prints them
    // One value per column of manifest::columns (empty without -V): nullopt
    // for a null value or a column the row stops before (`\N`), else the
    // value's plain text unescaped. A long string that is not null has no
    // value in the row: it reads as the marker manifest_long_value, the two
    // characters backslash and L (a character column may hold that text
    // too, so tell a long column by its type, not by its text).
    std::vector<std::optional<std::string>> values;
};

// The marker a long string column that is not null reads as in
// manifest_row::values.
inline constexpr const char* manifest_long_value = "\\L";

struct manifest {
    std::vector<std::string> names, types;  // key parts: column names and type notes (empty: no key)
    std::vector<std::string> columns;       // every column's name in description order (empty without -V)
    std::vector<manifest_row> rows;

    // The key column argument of the reconstructor: +NAME+NAME...
    std::string key_spec() const;
};

// Reads a manifest; throws std::runtime_error for a line it cannot read.
manifest read_manifest(const std::string& path);

// The home page of the first moved row that is not deleted, a page with a
// pointer record, as a -D place; "1" when no row was moved.
inline std::string pointer_page(const manifest& m) {
    for (const auto& r : m.rows)
        if (r.moved && !r.deleted) return std::to_string(r.home_page);
    return "1";
}

}  // namespace vektest
