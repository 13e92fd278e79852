// SPDX-License-Identifier: Apache-2.0
// vekrecover apply: a plan's after-images written to the table's files,
// journaled so that a run stopped at any moment can be finished (apply
// again) or taken back (undo); vekrecover undo: the journal's before-images
// put back.
#pragma once

#include <string>

namespace vekrecover {

inline constexpr int apply_done = 0;     // applied (or undone), or it already was
inline constexpr int apply_refused = 1;  // the files are not what the plan or journal says, no confirmation, locked
inline constexpr int apply_usage = 2;    // bad command line
inline constexpr int apply_failed = 3;   // a write failed: the journal says how to finish or take it back

struct apply_request {
    std::string plan;
    bool yes = false;
    bool accept_table_loss = false;
};

struct undo_request {
    std::string journal;
    bool force = false;
};

int run_apply(const apply_request& r);
int run_undo(const undo_request& r);

}  // namespace vekrecover
