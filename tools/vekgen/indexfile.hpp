// SPDX-License-Identifier: Apache-2.0
// The index file: free page maps at pages 0, 16001, 32002 ..., the meta
// index (a single root leaf at page 1) and the table's unique index, built
// bottom up as a B-tree while the keys arrive in ascending order: leaves
// chained by nxt_leaf, interior levels when the keys do not fit one page,
// the root at page 2.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pagefile.hpp"
#include "schema.hpp"

namespace vekgen {

inline constexpr std::uint32_t meta_root_page = 1;
inline constexpr std::uint32_t index_root_page = 2;
inline constexpr std::uint16_t unique_index_id = 1;  // the index identifier the meta index lists

class index_builder {
public:
    index_builder(const options& o, const schema& s, page_file& f, results& res);

    // Appends the leaf record of one row; keys must come in ascending order.
    std::int16_t add(const std::vector<std::uint8_t>& key, std::uint32_t rid, std::string& err);

    // Writes the open nodes, the root, the meta index and the maps.
    std::int16_t finish(std::string& err);

private:
    // The records of a node lie one after the other in `buf`; `starts` holds
    // where each begins.
    struct node {
        std::vector<std::uint8_t> buf;
        std::vector<std::uint32_t> starts;
        std::uint32_t no = 0;   // page number, 0 while not yet given one
        bool dummy = false;     // the last record is a dummy high key
        std::uint32_t flushed = 0;  // nodes of this level already written
    };

    bool fits(const node& n, std::size_t len) const;
    std::uint32_t alloc();
    std::int16_t push(std::size_t level, const std::uint8_t* rec, std::size_t len, std::string& err);
    std::int16_t write_node(node& n, std::size_t level, bool root, std::uint32_t nxt, std::string& err);
    void layout(vek::page& pg, const node& n, bool dummy,
                const vek::SQLI_ROOTVCTR* rv, std::uint16_t rvlen, std::uint32_t itoken, std::uint8_t type,
                std::uint16_t level, std::uint32_t nxt);
    void root_vector(vek::SQLI_ROOTVCTR& rv, std::uint16_t& len) const;

    const options& o_;
    const schema& s_;
    page_file& f_;
    results& res_;
    std::vector<node> levels_;
    std::uint32_t last_ = index_root_page;  // last page number handed out
    std::uint32_t first_leaf_ = 0;
    std::uint16_t minkey_ = 0, key_len_ = 0;
    std::vector<std::uint8_t> rec_;  // the record being added
};

}  // namespace vekgen
