// SPDX-License-Identifier: Apache-2.0
// A scratch table directory and a run of vekrebuild in it.
#pragma once

#include <string>

#include "rebfiles.hpp"
#include "support/e2e.hpp"

namespace rebtest {

// Tests compare whole reports, so the blanks that pad each text to 53 characters matter; with both
// newlines a line takes 55.
inline std::string status_line(const std::string& text) { return "\n" + text + "\n"; }
inline const std::string line_ok = status_line("ReConstruct Successful - No UnRecovered Records      ");
inline const std::string line_lost = status_line("ReConstruct Successful - UnRecovered Records Exist   ");
inline const std::string line_table_lost = status_line("ReConstruct Successful - Entire Table Lost           ");
inline const std::string line_index_io = status_line("ReConstruct Failure - Index I/O Error                ");
inline const std::string line_no_unique = status_line("ReConstruct Failure - Lack of Unique Index           ");
inline const std::string line_index_fault = status_line("Architectural Error found in the Index.              ");
inline const std::string line_memory = status_line("ReConstruct Failure - Memory Allocation Error        ");
inline const std::string line_table_io = status_line("ReConstruct Failure - Table I/O Error                ");
// This text fills the 53 characters by itself, so it has no padding.
inline const std::string line_cluster = status_line("ReConstruct Failure - File Cluster Allocation Problem");
inline const std::string line_dep_io = status_line("ReConstruct Failure - DEP I/O error                  ");
// Tests append the column heading, the dashes and the lost rows to this; a run that fails before
// it reports a row is expected to leave its status line alone.
inline const std::string report_head = "\n\nLost Row Report                                      \n\n";

// `dir` must stay the first member: members are initialised in declaration order, and the paths
// are built from it.
struct table_dir {
    vektest::scratch_dir dir;
    std::string dat = dir.file("SQL00001.DAT");
    std::string dep = dir.file("SQL00001.DEP");
    std::string inx = dir.file("SQL00001.INX");
    // The name a finished rebuild gives the index file, so tests check which of `eix` and `inx`
    // exists.
    std::string eix = dir.file("SQL00001.EIX");
    std::string rpt = dir.file("report.txt");

    // `opt` comes before `report` here but after it on the command line. A caller that passes
    // another report name must read that file itself, as `report()` reads only report.txt.
    vektest::run_result run(const std::string& iid = "5", const std::string& cols = "+ID",
                            const std::string& opt = "0", const std::string& report = "report.txt") const {
        return vektest::run(vektest::program("vekrebuild"), {"SQL00001.DAT", iid, cols, report, opt}, dir.path());
    }
    std::string report() const { return vektest::read_text(rpt); }
};

}  // namespace rebtest
