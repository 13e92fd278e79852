// SPDX-License-Identifier: Apache-2.0
// Shared pieces of the fuzz targets: a scratch directory of this process in
// memory, writing the inputs there as files, and an exit seam that throws so
// that a program ending the process from deep inside returns to the target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vekfuzz {

// Thrown by the exit seam in place of ending the process.
struct exit_called {
    int status;
};

// The directory of this process (under /dev/shm when it exists); created on
// first use and emptied by `reset`.
const std::string& scratch();
std::string path(const std::string& name);

// Removes every file of the scratch directory.
void reset();

// Writes `n` bytes to the scratch file `name`.
void put(const std::string& name, const std::uint8_t* data, std::size_t n);

// Installs the throwing exit seam (once).
void install_seam();

// Calls a program's core with `args` (argv[0] is added), turning an exit
// through the seam into its status.
int call(std::int16_t (*core)(int, char**), const std::vector<std::string>& args);

}  // namespace vekfuzz
