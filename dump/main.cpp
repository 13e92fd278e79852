// SPDX-License-Identifier: Apache-2.0
// vekdump: formatted dump of a table data file.
#include "vekdump.hpp"
#include "vekrros2.hpp"

int main(int argc, char** argv) { return vek::shell_status(vekdump_run(argc, argv)); }
