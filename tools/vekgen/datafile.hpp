// SPDX-License-Identifier: Apache-2.0
// The table data file, written as it is filled: page 0 with its control
// records, data pages filled in order with rows (moved rows leave a pointer
// record at home and an overflow record on a separate overflow page), and a
// free space control record page at every non-zero multiple of 500.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "pagefile.hpp"
#include "schema.hpp"

namespace vekgen {

class data_builder {
public:
    data_builder(const options& o, const schema& s, page_file& f, results& res);

    // Places the table description on the first data page when -P asks for
    // it; call once before the rows.
    std::int16_t start(std::string& err);

    // Places one row record (a user record as encode_row gives it). A moved
    // row leaves a pointer record at home; a deleted row leaves a free slot.
    // `home` is the identifier the index points at, `at` where the row's
    // record lies.
    std::int16_t add_row(std::vector<std::uint8_t>& rec, bool move, bool del, std::uint32_t& home,
                         std::uint32_t& at, std::string& err);

    // Writes the open pages, the last free space record and page 0.
    std::int16_t finish(std::uint32_t metatok, std::string& err);

private:
    struct open_page {
        vek::page pg;
        std::uint32_t no = 0;
        std::uint16_t nslots = 0;
        std::uint16_t low = vek::psize;  // lowest record offset so far
        std::uint32_t counted = 0;       // bytes the records count for in the free space
        bool active = false;
    };

    bool room(const open_page& p, std::size_t len) const;
    std::uint16_t put(open_page& p, const std::uint8_t* rec, std::uint16_t len);
    std::uint16_t put_free_slot(open_page& p);
    std::int16_t ensure(open_page& p, std::size_t len, std::string& err);
    std::int16_t next_page(std::uint32_t& n, std::string& err);
    std::int16_t close_page(open_page& p, std::string& err);
    std::int16_t end_group(std::string& err);
    void build_page0(vek::page& pg, std::uint32_t metatok);

    const options& o_;
    const schema& s_;
    page_file& f_;
    results& res_;
    open_page home_, over_;
    std::uint32_t last_ = 0;   // last page number handed out
    std::uint32_t group_ = 0;  // first page of the current free space group
    std::array<std::uint16_t, 500> entries_{};
    std::array<std::uint16_t, 500> entries0_{};
};

// The free space a page's records leave, as the verifiers count it: each
// record counts at least 14 bytes, each slot 2.
constexpr std::uint16_t counted_length(std::size_t len) { return std::uint16_t(len < 14 ? 14 : len); }

}  // namespace vekgen
