// SPDX-License-Identifier: Apache-2.0
// A replacement of the file services' system calls for in-process runs of the
// programs: it fails chosen calls on chosen files, lets a test act before each
// write to a file (pause the run, or end the process as a kill would), and
// turns the programs' exit into an exception so that the run returns.
#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace relfix {

enum class op { open, close, read, write, seek, size, truncate, flush, rename, lock, alloc, fopen, link, unlink };

// One planned failure: the `nth` call of `what` on a file whose path ends in
// `file` ("" matches every file) fails with `err`; `nth` 0 fails every such
// call. Special cases:
//   read with err 0: a short read (half the bytes, then the end of the file);
//   write with ENOSPC: the disk is full (nothing written);
//   fopen with err 0: the stream opened is /dev/full (every write fails for
//   lack of space); with EBADF: a stream that refuses every write; with
//   EISDIR: a stream on the file's directory (every read fails); with EPIPE:
//   the file's stream, whose close fails.
struct fault {
    op what;
    std::string file;
    int nth = 1;
    int err = EIO;
};

// For test names: the call, the file and the error.
void PrintTo(const fault& f, std::ostream* os);

// Thrown in place of ending the process.
struct exit_called {
    int status;
};

// Called before each write to a file (its path, the count of writes to files
// with that suffix so far, from 1); may block, or end the process.
using write_hook = std::function<void(const std::string& path, int count)>;

// Installs the plan for its lifetime and restores the real services after.
class fault_scope {
public:
    explicit fault_scope(std::vector<fault> plan = {}, write_hook before_write = {});
    ~fault_scope();
    fault_scope(const fault_scope&) = delete;
    fault_scope& operator=(const fault_scope&) = delete;
    // How many planned failures happened.
    int fired() const;
};

// Runs a program's core with `args` (argv[0] is added); an exit through the
// seam becomes its status as the shell sees it.
int call(std::int16_t (*core)(int, char**), const std::vector<std::string>& args);

}  // namespace relfix
