// SPDX-License-Identifier: Apache-2.0
// The run state of one generation: the options as given on the command line
// and the figures gathered while the files are written.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vekgen {

inline constexpr std::int16_t st_ok = 0;
inline constexpr std::int16_t st_usage = 1;   // bad command line
inline constexpr std::int16_t st_exists = 2;  // an output file exists and -f was not given
inline constexpr std::int16_t st_io = 3;      // a file could not be written, or a bad schema

enum class tail_form { lsn, checksum, mixed };
enum class key_kind { horizontal, vertical, none };

// One -D request: the kind's name and its arguments (split at ':' and ',').
struct damage_req {
    std::string kind;
    std::vector<std::string> args;
};

struct options {
    std::string dir;
    std::uint16_t token = 1;
    std::uint64_t rows = 200;
    std::uint64_t seed = 1;
    tail_form tail = tail_form::lsn;
    bool sign = false;
    std::uint32_t signature = 0;
    unsigned move_pct = 0;
    unsigned delete_pct = 0;
    bool desc_pointer = false;  // -P
    key_kind key = key_kind::horizontal;
    std::string schema_file;  // -c
    bool dummy_high_key = false;  // -H
    std::vector<damage_req> damage;
    std::string manifest;  // -M
    bool manifest_values = false;  // -V: the manifest also gives every column's value
    bool force = false;
    bool help = false;
};

// Figures of the files written, for the summary line and the damage kinds.
struct results {
    std::string dat_path, inx_path;
    std::uint32_t dat_pages = 0;
    std::uint32_t inx_pages = 0;
    std::uint64_t rows = 0, moved = 0, deleted = 0;
    std::uint32_t index_levels = 0;   // levels of the table index (0: none)
    std::uint32_t index_root = 0;     // root page of the table index (0: none)
    std::uint32_t meta_root = 0;
    std::uint32_t first_leaf = 0;
    std::uint16_t rv_minkey = 0;      // minkey of the table index's root vector
    std::uint32_t tdesc_page = 0, tdesc_slot = 3;  // where the description record lies
    std::vector<std::string> damage_done;
    // Where the rows named by row damage kinds ended up: (row, record
    // identifier of the row's record, or 0 when it was deleted).
    std::vector<std::pair<std::uint64_t, std::uint32_t>> row_at;
};

}  // namespace vekgen
