// SPDX-License-Identifier: Apache-2.0
// The forms salvaged rows are written in: CSV (RFC 4180), SQL INSERT
// statements and JSON Lines. Each row carries its values and where and how
// it was found; with an index, its key (in the texts the vertical lost row
// layout prints) and whether the index points at it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/rowdecode.hpp"
#include "salvagepage.hpp"

namespace vekrecover {

enum class salvage_format : std::uint8_t { csv, sql, jsonl };

// How the index knows a salvaged row.
enum class indexed_by : std::uint8_t {
    rid,      // an entry names the row's own place
    pointer,  // an entry names the pointer record that leads to it
    key,      // an entry's key equals the row's (a row found by scanning)
    none,     // no entry
};
const char* indexed_text(indexed_by i);  // "rid", "pointer", "key", "none"

// What is known of the table for writing its rows.
struct salvage_columns {
    std::vector<vek::column_layout> columns;
    std::vector<std::string> names;  // one per column
    bool names_known = false;        // from a schema text (else C1, C2, ...)
    std::string table;               // the table name of the INSERT statements
    bool with_index = false;         // rows carry `indexed` and their key
    bool raw = false;                // faulty values as their bytes in hexadecimal
};

// A row with what the index says of it.
struct salvage_output_row {
    const salvaged_row* row = nullptr;
    indexed_by indexed = indexed_by::none;
    bool key_known = false;
    std::vector<std::string> key_texts;  // one per key part
};

// Builds the text of rows in one form; the caller writes it out.
class salvage_writer {
public:
    salvage_writer(salvage_format f, const salvage_columns& c);

    // The header (the CSV's names line); empty for the other forms.
    std::string header() const;
    // Appends the text of one row to `out`.
    void row(const salvage_output_row& r, std::string& out) const;

private:
    salvage_format f_;
    const salvage_columns& c_;
    std::vector<std::string> json_names_;  // "NAME": for each column
};

}  // namespace vekrecover
