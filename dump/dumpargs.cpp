// The command line: vekdump datafile dumpfile [-a] [-p first [last]]
#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "vekdump.hpp"

namespace vekdump {

namespace {

// Reads a signed decimal number the way "%ld" with a 32-bit long does;
// leaves `v` unchanged when the text does not start with a number.
void read_page_number(const char* text, std::uint32_t& v) {
    char* end = nullptr;
    long long n = std::strtoll(text, &end, 10);
    if (end == text) return;
    if (n > INT32_MAX) n = INT32_MAX;
    if (n < INT32_MIN) n = INT32_MIN;
    v = std::uint32_t(std::int32_t(n));
}

std::string upper(const std::string& s) {
    std::string u = s;
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return u;
}

// True when both names reach one existing file.
bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

constexpr const char* redirected_dump = "$DATFILE.DMP";

}  // namespace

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
            // -p takes the next two arguments, numbers or not.
            if (i + 1 < argcount) read_page_number(argvalue[++i], st.startpage);
            if (i + 1 < argcount) read_page_number(argvalue[++i], st.finishpage);
            if (st.finishpage < st.startpage) st.finishpage = st.startpage;
        } else {
            if (positional < 2) names[positional] = a;
            ++positional;
        }
    }
    if (!names[0]) return 1;
    if (!names[1]) return 2;

    // The names are upper-cased for the banner and for the comparison only;
    // the files are opened under the names as given.
    st.datpath = names[0];
    st.dmppath = names[1];
    st.datfile = upper(st.datpath);
    st.dmpfile = upper(st.dmppath);
    // Never append the dump to the data file itself, whatever the spelling.
    if (st.datfile == st.dmpfile || same_file(st.datpath, st.dmppath)) {
        st.dmppath = redirected_dump;
        st.dmpfile = redirected_dump;
        if (same_file(st.datpath, st.dmppath)) {
            report_failure(msg::err_open, st.dmppath, msg::err_same_file);
            return 1;
        }
    }
    return 0;
}

}  // namespace vekdump
