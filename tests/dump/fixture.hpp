// SPDX-License-Identifier: Apache-2.0
// Small data files for the dump tests, built page by page with the shared
// test-file builder: page 0 with its control records, table directory and
// description, and data pages whose records are placed slot by slot; the
// banner and titles of the dump, and a run of vekdump.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/formats.hpp"
#include "support/e2e.hpp"
#include "support/pagebuild.hpp"

namespace dumptest {

using pagebuild::bytes_t;
using pagebuild::cat;
using pagebuild::data_record;
using pagebuild::dfh_record;
using pagebuild::fscr_record;
using pagebuild::le16;
using pagebuild::le_double;
using pagebuild::pointer_record;
using pagebuild::put16;
using pagebuild::put32;
using pagebuild::record;
using pagebuild::tdesc_record;
using pagebuild::tdir_record;
using col = pagebuild::column;

// One data page of the dump tests; records are packed downwards from the end
// of the block, the free space figures left zero.
struct page_builder : pagebuild::data_page {
    explicit page_builder(std::uint32_t number, std::uint8_t filetype = vek::ft_data)
        : data_page({number, 1, filetype, vek::lsn_id{{1, 0, 2, 0, 3, 0}}}) {}
};

// The standard table used by most tests: a small integer and a nullable
// integer.
inline std::vector<col> two_ints() {
    return {{vek::ct_smallint, 2, vek::col_not_nullable}, {vek::ct_integer, 4, vek::col_nullable}};
}

// Page 0 of a data file: the header control record, free space control
// record, directory with `count` tables, and in slot 3 the description of
// table 0.
inline page_builder page0(std::uint32_t page_count, const std::vector<col>& cols, std::uint8_t count = 1,
                          const std::vector<std::uint32_t>& recids = {vek::tdesc_rid0}) {
    page_builder p(0);
    p.add(0, dfh_record(page_count));
    p.add(1, fscr_record());
    p.add(2, tdir_record(count, 0, vek::no_meta_index, recids));
    p.add(3, tdesc_record(0, cols));
    return p;
}

inline void write_file(const std::string& path, const std::vector<page_builder>& pages) {
    pagebuild::write_pages(path, pages);
}

// The banner of a dump of `name` (upper-cased as the dump shows it).
inline std::string banner(const std::string& name, long first, long last) {
    std::string up = name;
    for (char& c : up)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    char line[600];
    std::string s = std::string(81, '=') + "\n";
    s += "\t\t  Tessarobase Data File Formatted Dump\n";
    s += "\t\t                 Version 1.10           \n";
    std::snprintf(line, sizeof line, "\n\t%30s %s\n", "Data File =", up.c_str());
    s += line;
    if (first < 0) {
        s += "\t\t               All Pages Dumped         \n";
    } else {
        std::snprintf(line, sizeof line, "\t%30s %ld\n\t%30s %ld\n", "First page # dumped =", first,
                      "Last page # dumped =", last);
        s += line;
    }
    s += "\n" + std::string(80, '-') + "\n";
    return s;
}

// The title of a dumped page, up to and including the slot walk's title.
inline std::string page_title(long n, unsigned slot_count) {
    return "\n" + std::string(80, '-') + "\n\n    Data File Page " + std::to_string(n) +
           "\n\n\n\tSlot Count = " + std::to_string(slot_count) + "\n\n        Data Records:\n";
}

struct dump_result {
    int status;
    std::string text;  // the dump file
    std::string err;
};

// Runs vekdump on `dat` into a fresh dump file in the same directory.
inline dump_result dump(const vektest::scratch_dir& dir, const std::string& dat,
                        const std::vector<std::string>& opts = {}) {
    const std::string out = dir.file("out.dmp");
    std::remove(out.c_str());
    std::vector<std::string> args{dat, out};
    args.insert(args.end(), opts.begin(), opts.end());
    auto r = vektest::run(vektest::program("vekdump"), args);
    return {r.status, vektest::read_text(out), r.err};
}

}  // namespace dumptest
