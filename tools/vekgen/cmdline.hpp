// SPDX-License-Identifier: Apache-2.0
// The command line of vekgen and its help text.
#pragma once

#include <string>

#include "genstate.hpp"

namespace vekgen {

// Parses argv into `o`; on failure returns st_usage with a message in `err`.
std::int16_t parse_args(int argc, char** argv, options& o, std::string& err);

// The --help text.
std::string help_text();

}  // namespace vekgen
