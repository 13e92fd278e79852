// SPDX-License-Identifier: Apache-2.0
// Reading a storage file, and the small files beside it, without ever
// changing them: opened read only, never waiting (a name that is no regular
// file is refused before it is opened), closed at the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/page.hpp"
#include "vekrros2.hpp"

namespace vekrecover {

// What opening a file found, in words for a person.
std::string cannot_open_text(const std::string& name, std::int16_t status);

class page_reader {
public:
    page_reader() = default;
    ~page_reader();
    page_reader(const page_reader&) = delete;
    page_reader& operator=(const page_reader&) = delete;

    // Opens `name` for reading; false with the reason in `error` ("SQL00001.INX
    // is a FIFO, not a regular file", "cannot open SQL00001.INX: No such file
    // or directory").
    bool open(const std::string& name, std::string& error);
    bool is_open() const { return open_; }

    std::uint64_t size() const { return size_; }
    std::uint64_t whole_pages() const { return size_ / vek::page_size; }

    // Reads page `n`, which must lie whole in the file; false with the
    // reason in `error` ("page 9 lies beyond the file's 8 whole pages").
    bool read(std::uint64_t n, vek::page& pg, std::string& error);

    // Reads the bytes of pages [first, first + count) that the file holds
    // (a partial last page as far as it goes) into `buf`; false with the
    // reason in `error`.
    bool read_run(std::uint64_t first, std::uint32_t count, std::vector<std::uint8_t>& buf, std::string& error);

private:
    vek::vek_fh fh_ = -1;
    bool open_ = false;
    std::uint64_t size_ = 0;
};

// Reads a whole small file (up to `limit` bytes are kept; `size` is the
// file's size). False with the reason in `error`.
bool read_small_file(const std::string& name, std::size_t limit, std::vector<std::uint8_t>& bytes,
                     std::uint64_t& size, std::string& error);

}  // namespace vekrecover
