// SPDX-License-Identifier: Apache-2.0
// vekexist: the file existence query. It prints nothing; the answer is the
// exit status alone.
#pragma once

#include <cstdint>

namespace vekexist {

// Statuses of the directory search.
inline constexpr std::int16_t found = 0;           // a regular file matches
inline constexpr std::int16_t no_argument = -1;    // nothing to look for
inline constexpr std::int16_t file_not_found = 2;  // the directory exists, no regular file matches
inline constexpr std::int16_t path_not_found = 3;  // the directory part is missing or not a directory
inline constexpr std::int16_t access_denied = 5;   // the directory cannot be searched
inline constexpr std::int16_t invalid_name = 123;  // empty name, empty last component, wildcard
                                                   // in a directory component, or a name too long

// Searches for the first regular file that `name` names; `*` and `?` in the
// last component match any run of characters and any one character. Names
// that start with '.' are hidden and never match.
std::int16_t find_first(const char* name);

// True when `name` matches `pattern` (`*` and `?` wildcards, all other
// characters literal and case-sensitive).
bool wildcard_match(const char* pattern, const char* name);

}  // namespace vekexist

// Runs the query on the first argument; returns the 16-bit status.
std::int16_t vekexist_run(int argc, char** argv);
