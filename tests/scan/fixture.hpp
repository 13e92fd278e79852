// Small data files for the inspector's tests: a clean table file built page
// by page with the format helpers, field patches, and the report texts the
// inspector is expected to write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/formats.hpp"

namespace scanfix {

// Byte offsets within a page of the fields the tests patch.
inline constexpr std::size_t o_begoff = 0, o_datlen = 2, o_revnum = 8, o_pagelsn = 10, o_pagenumber = 16,
                             o_filetoken = 20, o_filetype = 22, o_flag = 23, o_signature = 24;
inline constexpr std::size_t o_slot_count = 50, o_tot_free_sp = 52, o_tot_resv_sp = 54, o_max_rec_sz = 58,
                             o_free_blk_ptr = 60;
inline constexpr std::size_t o_slots = 70;  // slot directory; record offsets count from here too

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
    void save(const std::string& path) const;
};

// A clean data file of `n` pages carrying file token `token`.
datafile clean_file(std::uint32_t n, std::uint16_t token = 1);

// Page n of a clean file (a page that the inspector finds no fault in).
vek::page clean_page(std::uint32_t n, std::uint32_t page_count, std::uint16_t token = 1);

void set_u8(vek::page& pg, std::size_t off, std::uint8_t v);
void set_u16(vek::page& pg, std::size_t off, std::uint16_t v);
void set_u32(vek::page& pg, std::size_t off, std::uint32_t v);
std::uint16_t get_u16(const vek::page& pg, std::size_t off);
std::uint32_t get_u32(const vek::page& pg, std::size_t off);
void set_lsn(vek::page& pg, const vek::lsn_id& lsn, bool with_tail = true);
std::uint16_t slot(const vek::page& pg, std::uint32_t s);
void set_slot(vek::page& pg, std::uint32_t s, std::uint16_t v);
// Page byte offset of the record at block offset `e`.
constexpr std::size_t rec_at(std::uint16_t e) { return o_slots + e; }

// Expected report pieces.
std::string title(const std::string& datfile);
std::string page_dump(std::uint32_t pnum, const std::uint8_t* pg);  // heading and 257 dump lines
inline std::string page_dump(std::uint32_t pnum, const vek::page& pg) { return page_dump(pnum, pg.data()); }
std::string dump_line(const std::uint8_t* pg, int boff, int doff);

// The damaged-page list as 128 values.
std::vector<std::uint32_t> dep_values(const std::string& path);
std::vector<std::uint8_t> dep_image(const std::vector<std::uint32_t>& pages);

}  // namespace scanfix
