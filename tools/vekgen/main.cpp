// SPDX-License-Identifier: Apache-2.0
// vekgen: writes a consistent sample table data file and its index file,
// and damages them on request.
#include "vekgen.hpp"
#include "vekrros2.hpp"

int main(int argc, char** argv) { return vek::shell_status(vekgen_run(argc, argv)); }
