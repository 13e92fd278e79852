// SPDX-License-Identifier: Apache-2.0
// vekidxverify indexfile reportfile
#include "vekidxverify.hpp"
#include "vekrros2.hpp"

int main(int argc, char** argv) { return vek::shell_status(vekidxverify_run(argc, argv)); }
