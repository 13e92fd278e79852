// SPDX-License-Identifier: Apache-2.0
// Damage on request: named kinds, each changing chosen pages or rows of the
// files written so that one of the suite's checks finds a fault.
#pragma once

#include <cstdint>
#include <string>

#include "genstate.hpp"
#include "schema.hpp"

namespace vekgen {

// Checks that a -D request names a known kind with arguments of the right
// form; false with a message in `err` otherwise.
bool damage_known(const damage_req& d, std::string& err);

// Applies the requests in order to the files written; appends a short
// description of each to res.damage_done.
std::int16_t apply_damage(const options& o, const schema& s, results& res, std::string& err);

// The row named by a row damage kind, or -1 for other kinds.
std::int64_t damage_row(const damage_req& d);

// The list of kinds for the help text.
std::string damage_help();

}  // namespace vekgen
