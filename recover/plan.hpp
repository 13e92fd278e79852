// SPDX-License-Identifier: Apache-2.0
// vekrecover plan: the repair of a table worked out on copies of its files,
// never on the files themselves. The repair programs run on the copies in a
// work directory as the recovery procedure runs them; the plan says what
// they changed, block by block, and keeps their results as the after-images
// that `apply` writes.
#pragma once

#include <string>

namespace vekrecover {

inline constexpr int plan_nothing = 0;      // the table needs no repair
inline constexpr int plan_repair = 1;       // a repair is planned
inline constexpr int plan_loss = 2;         // the repair would lose the whole table or leave faults
inline constexpr int plan_failed = 3;       // a step could not run, a file could not be read or written
inline constexpr int plan_usage = 4;        // bad command line

struct plan_request {
    std::string datfile;
    std::string index;          // --index IID
    std::string key;            // --key +A+B...
    std::string signature = "0";
    std::string flags = "0";
    std::string rebuild_options = "0";
    std::string work;           // --work DIR (default: SQLnnnnn.plan beside the table)
    std::string out;            // --out FILE (default: SQLnnnnn.plan.json beside the table)
    std::string schema;         // --schema FILE
    bool json = false;          // print the plan as JSON
    bool details = false;       // print every changed block
};

int run_plan(const plan_request& r);

}  // namespace vekrecover
