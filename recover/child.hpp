// SPDX-License-Identifier: Apache-2.0
// Running a program of the suite as a child process: its argument vector as
// given (never through a shell), in a directory of our choosing, its
// standard output and error appended to a log file, and its exit status.
#pragma once

#include <string>
#include <vector>

namespace vekrecover {

struct child_result {
    bool started = false;  // the program could be run at all
    std::string error;     // why not
    int status = -1;       // its exit status (0 to 255); -1 when a signal ended it
    int signal = 0;        // the signal that ended it
};

// The program's path: beside this program's own executable when it is
// there (an installed or built suite keeps its programs together), else the
// bare name, looked up in PATH.
std::string suite_program(const std::string& name);

// Runs `program` with `args` in `dir`; its output goes to the end of `log`
// (created when missing). Waits for it to end.
child_result run_child(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                       const std::string& log);

}  // namespace vekrecover
