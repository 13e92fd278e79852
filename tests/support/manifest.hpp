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

// The rows a row damage kind is tried on, as row numbers, none deleted: the
// first moved row (its record on an overflow page), then for each page of
// `pages` the first row not moved whose record lies there, then every
// `step`-th row from the eighteenth on, `most` rows in all.
inline std::vector<std::string> row_candidates(const manifest& m, const std::vector<std::uint32_t>& pages,
                                               std::size_t step, std::size_t most) {
    std::vector<std::string> out;
    const auto add_first = [&](auto&& fits) {
        for (const auto& r : m.rows)
            if (!r.deleted && fits(r)) {
                out.push_back(std::to_string(r.row));
                return;
            }
    };
    add_first([](const manifest_row& r) { return r.moved; });
    for (const std::uint32_t page : pages) add_first([page](const manifest_row& r) { return !r.moved && r.rec_page == page; });
    for (std::size_t i = 17; i < m.rows.size() && out.size() < most; i += step)
        if (!m.rows[i].deleted) out.push_back(std::to_string(m.rows[i].row));
    return out;
}

}  // namespace vektest
