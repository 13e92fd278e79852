// SPDX-License-Identifier: Apache-2.0
// vekscan: inspects and repairs a table data file.
#include "vekrros2.hpp"
#include "vekscan.hpp"

int main(int argc, char** argv) { return vek::shell_status(vekscan_run(argc, argv)); }
