// A small builder of table data files for the verifier's tests: page 0 with
// its control records, directory and description, and data pages of rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/formats.hpp"

namespace tbltest {

struct column {
    std::uint16_t type;
    std::int16_t clen;  // for a decimal: precision in the low byte, scale in the high byte
    std::uint16_t nullable = vek::col_nullable;
};

inline column decimal(std::uint8_t m, std::uint8_t n, std::uint16_t nullable = vek::col_nullable) {
    return {vek::ct_decimal, std::int16_t(m | n << 8), nullable};
}

// One column value of a row: its bytes (for variable and long columns the
// data in the variable area), or null.
struct value {
    std::vector<std::uint8_t> bytes;
    bool null = false;
};

// The body of a table data record (body type 1) of `cols` holding `vals`.
// Every value of a fixed-size column must have its column's size.
std::vector<std::uint8_t> row_body(const std::vector<column>& cols, const std::vector<value>& vals,
                                   std::uint8_t ttoken = 0);

// A record: the record header followed by `body`.
std::vector<std::uint8_t> record(std::uint8_t rec_type, const std::vector<std::uint8_t>& body);

// The table description record body of `cols`.
std::vector<std::uint8_t> description_body(const std::vector<column>& cols);

enum class tail_form { lsn, checksum };

struct data_file {
    std::uint16_t token = 1;
    tail_form tail = tail_form::lsn;
    std::uint8_t flag = 0;
    std::uint32_t signature = 0;
    std::vector<vek::page> pages;

    // An empty data page n with a sound header.
    vek::page& add_page();
    // Places a record below the lowest record of the page in a new slot (or
    // in `slot` when given, which must exist or be the next); returns its
    // block offset. Keeps the free space figures consistent.
    std::uint16_t add_record(std::uint32_t pagenum, const std::vector<std::uint8_t>& rec);
    // Page 0 with its control records, the directory and the description of `cols`.
    void make_page0(const std::vector<column>& cols);
    // Sets each page's tail; call after the last change.
    void finish();
    void write(const std::string& path);
};

// A valid row value for each column type.
value sample_value(const column& c, int seed = 0);

// The columns of one table of every type.
std::vector<column> every_type_columns();

}  // namespace tbltest
