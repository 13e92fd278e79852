// SPDX-License-Identifier: Apache-2.0
// The keys of the lost row report and of the salvaged rows, in one form so
// that the two can be joined: each key part without leading and trailing
// blanks and with runs of blanks as one, empty parts left out, parts joined
// by a tab. (examples/lost-and-salvaged.sh joins them the same way.)
#pragma once

#include <set>
#include <string>
#include <vector>

namespace vekrecover {

struct lost_row_keys {
    bool read = false;
    std::vector<std::string> keys;  // one a lost row, in the report's order
};

// Reads the report vekrebuild wrote, in either layout.
lost_row_keys read_lost_rows(const std::string& report);

// The keys of the salvaged rows without faults, from salvage's JSON Lines.
std::set<std::string> salvaged_keys(const std::string& jsonl);

// The joined form of key parts.
std::string joined_key(const std::vector<std::string>& parts);

}  // namespace vekrecover
