// SPDX-License-Identifier: Apache-2.0
// The damage kinds: what each one changes, where by default, and how it
// reads its arguments. damage.cpp finds the page or row a request names and
// applies the kind's change to it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "format/page.hpp"
#include "genstate.hpp"
#include "schema.hpp"

namespace vekgen {

enum class target {
    dpage,  // a page of the data file (ARGS: PAGE[,N])
    ipage,  // a page of the index file (ARGS: PAGE[,N])
    row,    // the record of a row (ARGS: ROW[,COLUMN])
    dfile,  // the data file as a whole (ARGS: [BYTES])
    ifile,  // the index file as a whole (ARGS: [BYTES])
};

// Default page of a page kind.
enum class where { first_data, page0, desc, first_leaf, root, map, meta };

// What a change sees: the page, the numbers given, the files' figures.
struct ctx {
    vek::page& pg;
    std::uint32_t pageno;
    const std::vector<std::uint64_t>& nums;  // the arguments after the page or row
    const options& o;
    const schema& s;
    const results& r;
    std::string& err;
    bool keep_tail = false;  // the change wrote the tail itself
    std::size_t rec = 0;     // row kinds: page offset of the row's record

    std::uint64_t arg(std::size_t i, std::uint64_t dflt) const { return i < nums.size() ? nums[i] : dflt; }
    bool fail(const std::string& why) {
        err = why;
        return false;
    }
};

// Changes the page; false with the reason in `err` when the kind does not
// fit the page (or row) named.
using change = std::function<bool(ctx&)>;

struct kind {
    std::string name;
    target tgt;
    where dflt;
    const char* help;
    change fn;  // empty for the kinds damage.cpp applies itself (cluster, the cuts)
};

// Every kind, in the order of the help text.
const std::vector<kind>& damage_kinds();

}  // namespace vekgen
