// SPDX-License-Identifier: Apache-2.0
// What the data file's control records say of its table: the data file
// header and the table directory on page 0, and the table description
// (in slot 3 of page 0, or wherever pointer records lead); the names of the
// files beside the data file; the damaged-page list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/formats.hpp"
#include "format/rowdecode.hpp"
#include "pagereader.hpp"

namespace vekrecover {

// The name beside `datfile` with extension `ext`: what follows the first
// period of its base name replaced (`SQL00001.DAT` -> `SQL00001.INX`), or
// the extension added when the base name has no period.
std::string sibling_name(const std::string& datfile, const char* ext);

// Where a record lies on a data page, found through its slot.
struct record_ref {
    std::size_t start = 0;     // page byte offset of its record header
    std::uint16_t length = 0;  // its record length, checked to lie in the block
    std::uint8_t type = 0;
};

// Finds the record of `slot`; false with the reason ("slot 3 is free").
bool find_record(vek::cbytes pg, std::uint32_t slot, record_ref& out, std::string& why);

struct directory_facts {
    bool found = false;   // slot 2 of page 0 holds a record
    std::string error;    // why not
    std::uint8_t rec_type = 0;
    std::uint16_t rec_length = 0;
    bool has_count = false, has_meta = false;  // the fields lie inside the record
    std::uint8_t count = 0;
    std::uint16_t metaflg = 0;
    std::uint32_t metatok = 0;
    std::vector<std::uint32_t> recid;  // the entries that lie inside the record
};

struct description_facts {
    bool found = false;
    std::string error;                  // why no description was read
    bool default_place = false;         // the directory gave no place: page 0, slot 3 was read
    std::vector<std::uint32_t> chain;   // record identifiers read, the description's last
    std::uint32_t page = 0, slot = 0;   // where the description record lies
    std::uint8_t rec_type = 0;
    std::uint16_t rec_length = 0;
    std::uint8_t body_type = 0, ttoken = 0, numcols = 0;
    std::vector<vek::column_layout> columns;  // the column entries that lie inside the record
    std::vector<std::string> notes;           // what is odd about the record, for a person
};

struct table_facts {
    bool page0_read = false;
    std::string page0_error;
    bool page0_control = false;  // page 0 holds a control record of the data file in its place
    bool has_dfh = false;  // slot 0 holds a data file header control record
    std::uint32_t dfh_page_count = 0;
    directory_facts dir;
    description_facts desc;
};

table_facts read_table_facts(page_reader& dat);

// The damaged-page list: 512 bytes, a count and page numbers.
struct dep_facts {
    std::string name;
    bool exists = false;
    bool read = false;
    std::string error;
    std::uint64_t size = 0;
    std::uint32_t count = 0;
    std::vector<std::uint32_t> pages;  // the listed pages (at most the 127 the list holds)
    std::vector<std::string> notes;    // a size or count vekrebuild refuses
};

dep_facts read_dep(const std::string& name);

// A file that is only looked at: the renamed index (.EIX).
struct file_presence {
    std::string name;
    bool exists = false;
    bool regular = false;
    std::string kind;  // what it is when not regular
    std::uint64_t size = 0;
};

file_presence look_at(const std::string& name);

}  // namespace vekrecover
