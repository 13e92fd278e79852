// SPDX-License-Identifier: Apache-2.0
// Which table columns an index's key parts can be, what a schema text adds
// to that, and the vekrebuild command line that follows for a unique index.
//
// The files hold no column names: a key part carries a descriptor (type,
// length, nullability), an order and an identifier. The columns it can be
// are those of the same descriptor. Its identifier names a column position
// (identifier - 1 as a 0-based column) in files written as the generator
// writes them, so a candidate it names is the likely one, never a certain
// one. A placement is certain only from a schema whose key agrees with the
// index, or when exactly one column has the part's descriptor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/rowdecode.hpp"
#include "indexfacts.hpp"
#include "schematext.hpp"
#include "tablefacts.hpp"

namespace vekrecover {

// A descriptor for a person: "char 8", "decimal 9,2", "integer"; a length
// the type does not allow is shown with it ("smallint 3"), an unknown type
// by its code ("type 0x0333, length 5").
std::string type_text(const vek::col_desc& d);
// "null", "not null", or the stored value when it is neither.
std::string null_text(const vek::col_desc& d);
bool same_descriptor(const vek::col_desc& a, const vek::col_desc& b);

// A word as a shell reads it: as it is when it holds only safe characters,
// otherwise in single quotes.
std::string shell_word(const std::string& w);

struct schema_check {
    bool given = false;
    std::string file;
    bool read = false;   // read and parsed
    std::string error;   // why not
    bool matches = false;                 // every column agrees with the description: the names are used
    std::vector<std::string> mismatches;  // column by column
    vek::schema_text text;
};

// Reads the schema text `file` and compares its columns with the table
// description (unknown when `desc` was not found).
schema_check check_schema(const std::string& file, const description_facts& desc);

// One name for each column of the description: the schema's when it
// matches, else C1, C2, ...
std::vector<std::string> column_names(const description_facts& desc, const schema_check& s);

enum class placement_basis { schema, only_match, identifier, first_candidate, none };

struct part_placement {
    std::vector<int> candidates;  // 0-based columns with the part's descriptor
    int named = -1;               // the column its identifier names (identifier - 1), when it is a candidate
    int column = -1;              // the column the command line names, -1 when none can be told
    placement_basis basis = placement_basis::none;
    std::string name;             // the name in the command line

    bool certain() const { return basis == placement_basis::schema || basis == placement_basis::only_match; }
};

struct index_placement {
    std::vector<part_placement> parts;
    bool schema_key = false;          // the schema has a key line for this index
    bool schema_key_matches = false;  // ... and it agrees with the key parts
    std::vector<std::string> schema_notes;
    std::string rebuild_command;      // for a unique index; empty otherwise
    std::vector<std::string> rebuild_notes;
};

index_placement place_index(const index_facts& x, const description_facts& desc, const std::vector<std::string>& names,
                            const schema_check& s, const std::string& datfile);

// The schema's key lines that name no index of the meta index.
std::vector<std::uint16_t> schema_keys_without_index(const schema_check& s, const index_file_facts& f);

}  // namespace vekrecover
