// SPDX-License-Identifier: Apache-2.0
// Guards every program runs before it opens a file for writing: the report
// or dump it writes is none of the run's own files and no storage file; the
// numbers of its command line are numbers that fit; --help and --version;
// the one line on standard error that says why a run was refused.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "format/filekind.hpp"

namespace vek {

// The suite's version, defined once in the build.
extern const char* const suite_version;

// A file the run reads, changes, renames or creates, and what it is to the
// run ("the data file", "the damaged-page list", ...).
struct run_file {
    std::string name;
    const char* role;
};

// True when two names reach the same file: by device and inode when both
// exist, otherwise by the name each resolves to in its directory (symbolic
// links followed), so that a file the run is about to create is matched too.
bool same_file(const std::string& a, const std::string& b);

// Why a storage file must not be written as a report: "" when it may be.
// A storage file is a name ending in .DAT, .INX, .DEP or .EIX (any case), or
// an existing regular file whose first bytes are a page header of this
// format.
std::string storage_file_reason(const std::string& name);

// Why `output` (a report or dump the run appends to) is refused: "" when it
// may be written. It must be none of `files` and no storage file. Any other
// writable file is allowed: /dev/null, a pipe, a terminal.
std::string output_refusal(const std::string& output, std::span<const run_file> files);

// The same with its line on standard error: says "<program>: the <what>
// <output> is refused: <reason>; nothing was opened" and returns true when
// the output is refused.
bool refuse_output(const char* program, const char* what, const std::string& output,
                   std::span<const run_file> files);

// Says "<program>: <name> is <kind>, not a regular file" when the name
// exists and is not a regular file; true when it said so.
bool say_if_not_regular(const char* program, const std::string& name);

// The lines for a file that another run holds, and for an index file named
// where the data file belongs.
std::string in_use_text(const std::string& name);
std::string index_as_data_text(const std::string& name);

// What an existing regular file is by the structure of its first two pages
// (`classify_storage`; a page cut short is read as if it ended in zeros);
// unknown when it cannot be read or is empty.
storage_kind storage_kind_of(const std::string& name);

// Reads a decimal number: digits, with blanks around them, and a minus sign
// only when `min` is negative; false when the text is anything else or the
// value lies outside [min, max].
bool parse_decimal(const char* text, std::int64_t min, std::int64_t max, std::int64_t& value);

// `parse_decimal` for an argument of the command line: when the text is
// wrong says "<program>: <what> must be a decimal number from <min> to
// <max>: '<text>'" and returns false.
bool decimal_argument(const char* program, const char* what, const char* text, std::int64_t min, std::int64_t max,
                      std::int64_t& value);

// One line on standard error: "<program>: <text>".
void say(const char* program, const std::string& text);

// What --help prints: the usage line and a short description.
struct program_help {
    const char* name;
    const char* usage;        // "usage: ..." with its line feed
    const char* description;  // a few lines, each ending in a line feed
};

// With --help or --version as the only argument, prints the usage and
// description, or the program name and the suite's version, to standard
// output and returns true: the program then ends with status 0.
bool answer_help_or_version(int argc, char** argv, const program_help& help);

}  // namespace vek
