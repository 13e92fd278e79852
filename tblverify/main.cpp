// SPDX-License-Identifier: Apache-2.0
// vektblverify: verifies a table data file and reports its faults.
#include "vektblverify.hpp"
#include "vekrros2.hpp"

int main(int argc, char** argv) { return vek::shell_status(vektblverify_run(argc, argv)); }
