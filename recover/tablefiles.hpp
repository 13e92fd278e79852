// SPDX-License-Identifier: Apache-2.0
// The storage files of one table, and what their contents are page by page:
// the data file, its index, the damaged-page list and the renamed index
// (SQLnnnnn.DAT, .INX, .DEP, .EIX), each of which may be missing.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vekrecover {

enum class file_role : std::uint8_t { data, index, list, renamed_index };
inline constexpr std::array<file_role, 4> file_roles{file_role::data, file_role::index, file_role::list,
                                                     file_role::renamed_index};

const char* role_name(file_role r);  // "data", "index", "list", "renamed_index"
const char* role_words(file_role r); // "the data file", "the index", ...

// The name of the table's file of role `r` beside the data file `dat`.
std::string table_file(const std::string& dat, file_role r);

// The name without its directory.
std::string base_name(const std::string& path);
// The directory of a name ("." for a bare name).
std::string dir_name(const std::string& path);

inline constexpr std::uint64_t block_size = 4096;  // pages; a file's last block may be shorter

// A file as it is: missing, or its size and the digest of each block.
struct file_image {
    bool exists = false;
    std::uint64_t size = 0;
    std::vector<std::uint64_t> blocks;

    std::uint64_t digest() const;  // of the size and the blocks' digests
    bool same(const file_image& o) const { return exists == o.exists && size == o.size && blocks == o.blocks; }
};

// Reads the whole file `path` (a missing name is an image that does not
// exist); false with the reason when it cannot be read or is no regular file.
bool image_of(const std::string& path, file_image& out, std::string& error);

// Reads block `n` of `path` into `out` (as many bytes as the file holds there).
bool read_block(const std::string& path, std::uint64_t n, std::vector<std::uint8_t>& out, std::string& error);

}  // namespace vekrecover
