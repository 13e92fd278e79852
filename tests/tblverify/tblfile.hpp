// SPDX-License-Identifier: Apache-2.0
// Table data files for the verifier's tests, built with the shared
// test-file builder: page 0 with its control records, directory and
// description, data pages of rows with free space figures as the verifier
// counts them, each page's tail in the form asked for; a valid value of each
// column type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/formats.hpp"
#include "support/pagebuild.hpp"

namespace tbltest {

using pagebuild::column;
using pagebuild::decimal;
using pagebuild::description_body;
using pagebuild::record;
using pagebuild::row_body;
using pagebuild::tail_form;
using pagebuild::value;

struct data_file {
    std::uint16_t token = 1;
    tail_form tail = tail_form::lsn;
    std::uint8_t flag = 0;
    std::uint32_t signature = 0;
    std::vector<pagebuild::data_page> pages;

    // An empty data page n with a sound header.
    vek::page& add_page();
    // Places a record below the lowest record of the page in a new slot;
    // returns its block offset. Keeps the free space figures consistent.
    std::uint16_t add_record(std::uint32_t pagenum, const std::vector<std::uint8_t>& rec);
    // Page 0 with its control records, the directory and the description of `cols`.
    void make_page0(const std::vector<column>& cols);
    // Sets each page's tail; call after the last change.
    void finish();
    void write(const std::string& path) { pagebuild::write_pages(path, pages); }
};

// A valid row value for each column type.
value sample_value(const column& c, int seed = 0);

// The columns of one table of every type.
std::vector<column> every_type_columns();

}  // namespace tbltest
