// SPDX-License-Identifier: Apache-2.0
// The command line: vekdump datafile dumpfile [-a] [-p first [last]], and the
// files it names: where the dump goes, and the files that are refused before
// anything is opened.
#include <cstdint>

#include "vekdump.hpp"
#include "vekguard.hpp"

namespace vekdump {

namespace {

constexpr std::int64_t page_max = 4294967295;

std::string upper(const std::string& s) {
    std::string u = s;
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return u;
}

// A page number of -p: decimal digits from 0 to 4294967295. Anything else
// says why with the usage line and ends the run.
bool read_page_number(const char* what, const char* text, std::uint32_t& v) {
    std::int64_t n = 0;
    if (!vek::decimal_argument(program, what, text, 0, page_max, n)) {
        std::fputs(msg::usage, stderr);
        return false;
    }
    v = std::uint32_t(n);
    return true;
}

constexpr const char* redirected_dump = "$DATFILE.DMP";

}  // namespace

bool answer_help_or_version(int argcount, char** argvalue) {
    static constexpr vek::program_help help{program, msg::usage, msg::description};
    return vek::answer_help_or_version(argcount, argvalue, help);
}

std::int16_t dumpargs(dump_state& st, int argcount, char** argvalue) {
    const char* names[2] = {nullptr, nullptr};
    int positional = 0;
    for (int i = 1; i < argcount; ++i) {
        const char* a = argvalue[i];
        if (a[0] == '-' && a[1] == 'a') {
            st.pageopt = 0;
            st.startpage = 0;
            st.finishpage = 99999;
        } else if (a[0] == '-' && a[1] == 'p') {
            // -p takes the next two arguments, and each must be a page number.
            if (i + 1 < argcount && !read_page_number("the first page of -p", argvalue[++i], st.startpage)) return 1;
            if (i + 1 < argcount && !read_page_number("the last page of -p", argvalue[++i], st.finishpage)) return 1;
            if (st.finishpage < st.startpage) st.finishpage = st.startpage;
        } else {
            if (positional < 2) names[positional] = a;
            ++positional;
        }
    }
    if (!names[0] || !names[1]) {
        std::fputs(msg::usage, stderr);
        return names[0] ? 2 : 1;
    }

    // The names are upper-cased for the banner and for the comparison only;
    // the files are opened under the names as given.
    st.datpath = names[0];
    st.dmppath = names[1];
    st.datfile = upper(st.datpath);
    st.dmpfile = upper(st.dmppath);
    // Never append the dump to the data file itself, whatever the spelling.
    if (st.datfile == st.dmpfile || vek::same_file(st.datpath, st.dmppath)) {
        st.dmppath = redirected_dump;
        st.dmpfile = redirected_dump;
        if (vek::same_file(st.datpath, st.dmppath)) {
            report_failure(msg::err_open, st.dmppath, msg::err_same_file);
            return 1;
        }
    }
    return 0;
}

std::int16_t refuse_wrong_files(const dump_state& st) {
    // A dump appended to an index, a damaged-page list or another table's
    // data file would damage it: any storage file is refused as the dump.
    if (vek::refuse_output(program, "dump file", st.dmppath, {})) return 1;
    // A FIFO would make the run wait for ever, a device would be read
    // without end: only a regular file is dumped.
    if (vek::say_if_not_regular(program, st.datpath)) return 1;
    return 0;
}


}  // namespace vekdump
