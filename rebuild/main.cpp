// SPDX-License-Identifier: Apache-2.0
// vekrebuild: rebuilds a table after vekscan has repaired its data file.
#include "vekrebuild.hpp"
#include "vekrros2.hpp"

int main(int argc, char** argv) { return vek::shell_status(vekrebuild_run(argc, argv)); }
