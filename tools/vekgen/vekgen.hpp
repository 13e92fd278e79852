// SPDX-License-Identifier: Apache-2.0
// The generator's single entry: runs one generation from a fresh state.
#pragma once

#include <cstdint>

// Returns 0 on success, 1 for a command line error, 2 when an output file
// exists and -f was not given, 3 for a file or schema error.
std::int16_t vekgen_run(int argc, char** argv);
