// SPDX-License-Identifier: Apache-2.0
// vekrecover salvage: the rows of damaged pages given back as CSV, SQL or
// JSON Lines, read from the data file without ever changing it; before a
// repair (the rows its slots still reach) and after it (the rows whose
// slots the repair discarded, found by scanning the page).
#pragma once

#include <string>

namespace vekrecover {

inline constexpr int salvage_ok = 0;      // the rows that could be found were written (there may be none)
inline constexpr int salvage_failed = 1;  // a file could not be read, no description, the output not written
inline constexpr int salvage_usage = 2;   // bad command line, or an output that is refused

struct salvage_request {
    std::string datfile;
    std::string pages;          // --pages LIST
    std::string dep;            // --dep FILE
    bool all = false;           // --all
    std::string index;          // --index FILE
    std::string format = "csv";
    std::string out;            // --out FILE (standard output when empty)
    std::string schema;         // --schema FILE
    std::string table;          // --table NAME
    bool raw = false;           // --raw
    std::string describe_from;  // --describe-from OTHER.DAT
};

int run_salvage(const salvage_request& r);

}  // namespace vekrecover
