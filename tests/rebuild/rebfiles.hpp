// Small builders of data files, damaged-page lists and index files for the
// reconstructor's tests: pages laid out as the storage formats say, with the
// damage a repair leaves (0xFEFE slots, listed pages) placed by the test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/formats.hpp"

namespace rebtest {

// A table data file: page 0 with its control records, then data pages.
class datafile {
public:
    // `pages` pages in all; page 0 names `metatok` as the meta index root.
    explicit datafile(std::uint32_t pages, std::uint32_t metatok = 1, std::uint16_t token = 1);

    // Adds a record of `len` bytes (at least 8) of type `rec_type` to page
    // `pg`; returns its record identifier.
    std::uint32_t add_record(std::uint32_t pg, std::uint8_t rec_type = vek::rt_user, std::uint16_t len = 20);
    // Adds a pointer record to `target`.
    std::uint32_t add_pointer(std::uint32_t pg, std::uint32_t target);
    // Marks a slot as discarded by a repair.
    void discard(std::uint32_t rid);
    void set_slot(std::uint32_t rid, std::uint16_t entry);

    vek::page& page(std::uint32_t n) { return pages_.at(n); }
    void write(const std::string& path) const;

private:
    std::vector<vek::page> pages_;
    std::vector<std::uint16_t> low_;  // lowest record offset used, per page
};

// The damaged-page list: a count and the page numbers.
void write_dep(const std::string& path, const std::vector<std::uint32_t>& pages, std::uint32_t count_override = ~0u);

// A key part of an index.
struct keypart {
    std::uint16_t type;
    std::int16_t clen = 0;  // for a decimal: m in the low byte, n in the high byte
    std::uint16_t nullable = vek::col_not_nullable;
};
inline keypart decimal_part(std::uint8_t m, std::uint8_t n, std::uint16_t nullable = vek::col_not_nullable) {
    return {vek::ct_decimal, std::int16_t(m | n << 8), nullable};
}

// Key value bytes as they lie in a leaf record.
std::vector<std::uint8_t> key_fixed(std::vector<std::uint8_t> value, bool nullable = false, bool null = false);
std::vector<std::uint8_t> key_var(const std::string& value, bool nullable = false, bool null = false);
std::vector<std::uint8_t> le16(std::int16_t v);
std::vector<std::uint8_t> le32(std::int32_t v);
std::vector<std::uint8_t> le_double(double v);
std::vector<std::uint8_t> cat(std::initializer_list<std::vector<std::uint8_t>> parts);

struct leaf_entry {
    std::vector<std::uint8_t> key;  // the encoded key values
    std::uint32_t rid;
};

// An index file: page 0 a free page map, page 1 the meta index root (a
// single leaf), then the tables' indexes.
class indexfile {
public:
    indexfile();
    // Adds an index of `parts` holding `entries` in leaves of at most
    // `per_leaf` records; a single leaf is its own root (node type 13).
    // Returns the root page; the meta index names it under `iid`.
    std::uint32_t add_index(std::uint16_t iid, const std::vector<keypart>& parts,
                            const std::vector<leaf_entry>& entries, std::size_t per_leaf = 100);
    vek::page& page(std::uint32_t n) { return pages_.at(n); }
    std::uint32_t page_count() const { return std::uint32_t(pages_.size()); }
    void write(const std::string& path) const;

private:
    void write_node(vek::page& pg, std::uint32_t root, std::uint8_t node_type, const std::vector<keypart>* parts,
                    std::uint32_t first_leaf, std::uint32_t nxt_leaf,
                    const std::vector<std::vector<std::uint8_t>>& records);
    void update_meta();
    std::vector<vek::page> pages_;
    std::vector<leaf_entry> meta_;
};

// Page offsets in a data page.
inline std::size_t slot_at(std::uint32_t s) { return vek::slot_entry_offset(s); }

}  // namespace rebtest
