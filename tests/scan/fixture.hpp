// SPDX-License-Identifier: Apache-2.0
// Small data files for the inspector's tests: a clean table file of the
// inspector's own shape, built with the shared test-file builder, and the
// report texts the inspector is expected to write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/formats.hpp"
#include "support/pagebuild.hpp"

namespace scanfix {

// The shared builder's page fields, patch helpers and damaged-page list.
using namespace pagebuild;

// Block offsets of the records of a clean page 0.
inline constexpr std::uint16_t p0_tdesc_offset = 2876;  // a 3-column description, 32 bytes
inline constexpr std::uint16_t p0_tdesc_length = 32;
// Records on an ordinary clean page: `records_per_page` user records of
// `record_length` bytes packed against the end of the block; slot 3 of page 1
// holds a pointer record to page 2, slot 0.
inline constexpr std::uint16_t record_length = 40;
inline constexpr int records_per_page = 3;

struct datafile {
    std::vector<vek::page> pages;

    vek::page& operator[](std::size_t i) { return pages[i]; }
    void save(const std::string& path) const { write_file(path, pages); }
};

// A clean data file of `n` pages carrying file token `token`.
datafile clean_file(std::uint32_t n, std::uint16_t token = 1);

// Page n of a clean file (a page that the inspector finds no fault in).
vek::page clean_page(std::uint32_t n, std::uint32_t page_count, std::uint16_t token = 1);

// Expected report pieces.
std::string title(const std::string& datfile);
std::string page_dump(std::uint32_t pnum, const std::uint8_t* pg);  // heading and 257 dump lines
inline std::string page_dump(std::uint32_t pnum, const vek::page& pg) { return page_dump(pnum, pg.data()); }
std::string dump_line(const std::uint8_t* pg, int boff, int doff);

}  // namespace scanfix
