// SPDX-License-Identifier: Apache-2.0
// vekexist: tells a command script by its exit status alone whether a file exists.
#include "vekexist.hpp"

// The shell sees the low 8 bits of the 16-bit status (-1 -> 255).
int main(int argc, char** argv) { return vekexist_run(argc, argv) & 0xFF; }
