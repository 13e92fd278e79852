// SPDX-License-Identifier: Apache-2.0
// Page services of the two verifiers: reading a page by number with a
// ready-made error line, the hexadecimal page dump, writing a report text,
// ending the program, and renaming a damaged index file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "format/page.hpp"

namespace vek {

// Page header and tail faults, in the words both verifiers report them.
namespace verifier_text {
inline constexpr const char* bad_begoff = "Incorrect Page Begin Offset in BPS Header";
inline constexpr const char* bad_datlen = "Incorrect Page Length in BPS Header";
inline constexpr const char* lsn_mismatch = "LSN Mismatch";
inline constexpr const char* cks_marked = "Checksum Marked as Invalid in BPS Header";
inline constexpr const char* cks_wrong = "Incorrect Checksum Value in BPS Tail";
inline constexpr const char* cks_marked_wrong = "Checksum Marked Invalid and Incorrect Checksum Value";
inline constexpr const char* bad_pagenumber = "Incorrect Page Number in BPS Header";
inline constexpr const char* bad_filetoken = "Incorrect File Token in BPS Header";
inline constexpr const char* bad_filetype = "Incorrect File Type in BPS Header";
}  // namespace verifier_text

// `read_type` values.
inline constexpr char rt_table_walk = 0;   // table data file, page after page
inline constexpr char rt_index_walk = 1;   // index file, page after page
inline constexpr char rt_table_page = 'T';  // table data file, one page by number
inline constexpr char rt_index_page = 'F';  // index file, one page by number (any other value)

inline constexpr std::size_t emsg_size = 96;  // room for the longest error line

// Reads page `pagenum` into `pg_buff` (4096 bytes): 0 read whole, -1 end of
// file in a page walk, -2 failure with the error line in `emsg`.
std::int16_t vekchdx_read_pg(std::FILE* read_file_hd, std::uint8_t* pg_buff, std::uint32_t pagenum,
                             char read_type, char* emsg);

// Pages one after another in one allocation that starts on a page boundary
// (`page_align`). A read into it lands on whole pages of memory, which the
// system copies several times faster than into memory a few bytes past a
// boundary; where an ordinary allocation lands depends on what was allocated
// before it (the length of a file name, for one).
class page_buffer {
public:
    static constexpr std::size_t page_align = 4096;

    page_buffer() = default;
    explicit page_buffer(std::size_t pages) { allocate(pages); }
    page_buffer(const page_buffer& other);
    page_buffer& operator=(const page_buffer& other);
    page_buffer(page_buffer&& other) noexcept : pages_(other.pages_), count_(other.count_) {
        other.pages_ = nullptr;
        other.count_ = 0;
    }
    page_buffer& operator=(page_buffer&& other) noexcept;
    ~page_buffer() { release(); }

    // Replaces the buffer with `pages` zero pages.
    void allocate(std::size_t pages);

    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    page* data() { return pages_; }
    const page* data() const { return pages_; }
    page& operator[](std::size_t i) { return pages_[i]; }
    const page& operator[](std::size_t i) const { return pages_[i]; }

private:
    void release() noexcept;

    page* pages_ = nullptr;
    std::size_t count_ = 0;
};

// The pages of a walk, read 16 at a time straight into one buffer: one
// system read and no copy for 16 pages.
struct walk_pages {
    static constexpr std::size_t chunk_pages = 16;
    static constexpr std::size_t chunk_bytes = chunk_pages * page_size;
    page_buffer buf;           // the pages, one after another; allocated at the first read
    std::uint32_t first = 0;   // number of the first page in `buf`
    std::size_t got = 0;       // bytes read into `buf`
    bool at_end = false;       // the read into `buf` met the end of the file
};

// Reads page `pagenum` of a walk, as `vekchdx_read_pg` does (same statuses
// and error lines), and sets `view` to it in `walk.buf`. A page that
// is not in the buffer is read with the 15 that follow it; a page whose run
// ended early (end of the file or a failed read) has the outcome of that read.
std::int16_t vekchdx_walk_pg(std::FILE* read_file_hd, walk_pages& walk, const page*& view,
                             std::uint32_t pagenum, char read_type, char* emsg);

// The page dump of format/dumpline.hpp over a 4096-byte page: one line from
// byte `boff`, a header line when `doff` is negative, else a data line
// showing `doff`; and the whole dump that follows a fault line (the 4 header
// lines, then the 253 data lines from byte 50).
void vekchdx_putpage(const std::uint8_t* page, std::int32_t boff, std::int32_t doff, std::string& dumppage);
void vekchdx_putdump(const std::uint8_t* page, std::string& dumppage);

// The file token of a data or index file name: the digits just before its
// four-character extension, at most five of them, read from the right and
// kept in 16 bits.
std::uint16_t vekchdx_file_token(std::string_view name);

// Writes `outline` to the report; on a failed write ends the program through
// `vekchdx_cleanup` with -2 (no space left on the device) or -6.
void vekchdx_putout(std::FILE*& read_file_hd, std::FILE*& rpt_file_hd, const char* read_file_nm, char read_type,
                    const char* outline);
void vekchdx_putout(std::FILE*& read_file_hd, std::FILE*& rpt_file_hd, const char* read_file_nm, char read_type,
                    const char* outline, std::size_t len);

// Closes the files (renaming an index file read page after page) and ends the
// program with `cleanup_rc`. First calls the routine set with
// `vekchdx_before_cleanup`, if any.
[[noreturn]] void vekchdx_cleanup(std::FILE*& read_file_hd, std::FILE*& rpt_file_hd, const char* read_file_nm,
                                  char read_type, std::int16_t cleanup_rc);

// Sets the routine `vekchdx_cleanup` calls before it closes the files
// (nullptr: none): a program whose worker threads read the file stops them
// there, so that no read is under way on a file being closed.
void vekchdx_before_cleanup(void (*stop)());

// Renames the index file to its EIX name; with `rpt_opt` 'E' reports the outcome.
void vekchx_rnm(std::FILE*& index_file_hd, std::FILE*& rpt_file_hd, const char* index_file_nm, char page_type,
                char rpt_opt);

// The EIX name of an index file: its name without the last three characters,
// followed by "EIX" (a name shorter than three characters is replaced whole).
std::string eix_name(const std::string& index_file_nm);

}  // namespace vek
