// SPDX-License-Identifier: Apache-2.0
// Small data files for the reconstructor's tests, built with the shared
// test-file builder: page 0 with its control records and the meta index
// named in the directory, then data pages of records whose content does not
// matter, with the damage a repair leaves (0xFEFE slots, listed pages)
// placed by the test. Index files and damaged-page lists are the shared
// builder's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/formats.hpp"
#include "support/pagebuild.hpp"

namespace rebtest {

using namespace pagebuild;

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
    void write(const std::string& path) const { write_pages(path, pages_); }

private:
    std::vector<data_page> pages_;
};

// Page offsets in a data page.
inline std::size_t slot_at(std::uint32_t s) { return vek::slot_entry_offset(s); }

}  // namespace rebtest
