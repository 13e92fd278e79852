// SPDX-License-Identifier: Apache-2.0
// The checks that keep the inspector off the wrong files: a report that
// would write into the data file, the damaged-page list or any storage file;
// a data file or list that is no regular file; an index file given as the
// data file; a data file another run is inspecting. Each says on standard
// error why the run stops.
#include <cerrno>

#include "vekguard.hpp"
#include "vekscan.hpp"

namespace vekscan {

namespace {

constexpr std::int16_t not_regular_dir = vek::vek_fold_errno(EISDIR);
constexpr std::int16_t not_regular_other = vek::vek_fold_errno(EINVAL);
constexpr std::int16_t held_elsewhere = vek::vek_fold_errno(EBUSY);

}  // namespace

void say(const std::string& text) { vek::say(program_name, text); }

bool report_allowed() {
    const vek::run_file files[] = {{glob.datfile, "the data file"},
                                   {glob.dep_name, "the damaged-page list"},
                                   {vek::vek_create_whole_temp_name(glob.dep_name), "the damaged-page list"}};
    return !vek::refuse_output(program_name, "report", glob.rpt_name, files);
}

void say_if_not_regular(const std::string& name, std::int16_t st) {
    if (st != not_regular_dir && st != not_regular_other) return;
    vek::say_if_not_regular(program_name, name);
}

std::int16_t lock_data_file() {
    const std::int16_t st = vek::vek_lock_file(glob.fh_dat);
    if (st == held_elsewhere) say(vek::in_use_text(glob.datfile));
    return st;
}

bool data_file_is_index() {
    if (vek::storage_kind_of(glob.datfile) != vek::storage_kind::index) return false;
    say(vek::index_as_data_text(glob.datfile));
    return true;
}

}  // namespace vekscan
