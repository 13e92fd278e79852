// SPDX-License-Identifier: Apache-2.0
// vekrecover check: a table against its index, and a whole directory of
// tables at once. It changes nothing: both verifiers run as child processes
// on links (or copies) of the files in a scratch directory, where an index
// rename happens to the link only; then every index's leaf entries are held
// to the rows they name, and every live row to its entries.
#pragma once

#include <string>

namespace vekrecover {

inline constexpr int check_sound = 0;   // every check passed
inline constexpr int check_faults = 1;  // a verifier or the cross-check found faults
inline constexpr int check_failed = 2;  // a check could not run (or bad command line)

struct check_request {
    std::string path;           // a data file, or a directory of tables
    std::string inxfile;        // the index file (default: beside the data file)
    std::string index;          // --index IID (default: every index of the meta index)
    bool all_indexes = false;   // --all-indexes (the default, said explicitly)
    std::string signature = "0";
    std::string schema;         // --schema FILE: places key parts on columns
    std::string reports;        // --reports DIR: where the verifiers' reports are kept
    std::string out;            // --out FILE: the JSON document written there
    std::string max_faults = "10";
    std::string jobs;           // -j N (directory: default the number of cores)
    bool json = false;
};

int run_check(const check_request& r);

}  // namespace vekrecover
