// SPDX-License-Identifier: Apache-2.0
// Output files written page by page through the file services, and the page
// header and tail every page receives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/formats.hpp"
#include "genstate.hpp"
#include "vekrros2.hpp"

namespace vekgen {

class page_file {
public:
    page_file() = default;
    page_file(const page_file&) = delete;
    page_file& operator=(const page_file&) = delete;
    ~page_file();

    // Creates the file; with `force` an existing file is emptied first.
    // Returns st_ok, st_exists or st_io (with a message in `err`).
    std::int16_t create(const std::string& path, bool force, std::string& err);
    // Opens an existing file for changing it in place.
    std::int16_t open(const std::string& path, std::string& err);
    std::int16_t write_page(std::uint64_t n, const vek::page& pg, std::string& err);
    std::int16_t read_page(std::uint64_t n, vek::page& pg, std::string& err);
    std::int16_t size(std::uint64_t& len, std::string& err);
    std::int16_t truncate(std::uint64_t len, std::string& err);
    std::int16_t close(std::string& err);

private:
    std::int16_t fail(const char* what, std::int16_t status, std::string& err) const;
    std::int16_t flush(std::string& err);

    // Pages written in ascending order are gathered and written 15 at a time
    // (the largest whole number of pages one write takes).
    static constexpr std::size_t batch_pages = 15;
    std::vector<std::uint8_t> batch_;
    std::uint64_t batch_first_ = 0;
    std::size_t batch_count_ = 0;
    std::string path_;
    vek::vek_fh fh_ = -1;
    bool open_ = false;
};

// The log sequence number the generator gives page `n` of a file: never
// zero, and never with 0xFFFF as its first word (that would read as the
// checksum form of the tail).
vek::lsn_id page_lsn(std::uint64_t seed, std::uint8_t filetype, std::uint64_t n);

// Fills the page header of page `n` and writes its tail in the form the
// options ask for (mixed: log sequence number form on even pages, checksum
// form on odd ones).
void seal_page(vek::page& pg, std::uint64_t n, std::uint8_t filetype, const options& o);

// Rewrites the tail of a page in the form it already has.
void reseal_tail(vek::page& pg);

}  // namespace vekgen
