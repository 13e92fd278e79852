// SPDX-License-Identifier: Apache-2.0
// vekrecover info: the facts of a table's files that an administrator needs
// before a repair (the database signature for vekscan, the index
// identifiers and key shapes for vekrebuild), read without changing a byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "format/filekind.hpp"
#include "indexfacts.hpp"
#include "placement.hpp"
#include "survey.hpp"
#include "tablefacts.hpp"

namespace vekrecover {

// The statuses of `info`.
inline constexpr int info_ok = 0;          // the facts were read, even of a damaged file
inline constexpr int info_unreadable = 1;  // a file could not be read at all (or the picture not written)
inline constexpr int info_usage = 2;       // bad command line

// The version of the JSON document's layout.
inline constexpr int info_json_version = 1;

struct info_request {
    std::string datfile;
    std::string inxfile;  // empty: the name beside the data file
    std::string schema;   // empty: none
    std::string map;      // empty: no picture
    bool json = false;
};

// Everything `info` found, in the order it is shown.
struct info_facts {
    info_request request;
    std::optional<std::uint16_t> name_token;
    bool dat_opened = false;
    std::string dat_error;
    vek::storage_kind kind = vek::storage_kind::unknown;  // the data file by its structure
    survey pages;
    table_facts table;
    schema_check schema;
    std::vector<std::string> names;  // one per column of the description
    std::string inx_name;
    bool inx_named = false;          // given on the command line
    index_file_facts index;
    std::vector<index_placement> placements;  // one per entry of index.indexes
    std::vector<std::uint16_t> schema_only_keys;
    dep_facts dep;
    file_presence eix;
    bool map_written = false;
    std::string map_error;
    std::vector<std::string> failures;  // the lines on standard error; status 1 when any
};

info_facts gather_info(const info_request& r);

// The signature to give vekscan: the one most pages carry, 0 when none does.
std::uint32_t signature_to_give(const survey& s);
// The request flags to give vekscan: 8 when most pages carry revision 0xD100.
unsigned scan_flags_to_give(const survey& s);

std::string info_text(const info_facts& f);
nlohmann::ordered_json info_json(const info_facts& f);

// Why the picture may not be written ("it is the data file SQL00001.DAT"):
// "" when it may.
std::string picture_refusal(const info_request& r);

// Refuses a picture that is one of the table's files (status 2), then
// gathers, prints and returns the status.
int run_info(const info_request& r);

}  // namespace vekrecover
