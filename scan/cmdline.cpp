// SPDX-License-Identifier: Apache-2.0
// The inspector's command line: the data file name and the names derived
// from it, the numbers, --help and --version.
#include <cstdio>
#include <cstring>
#include <string>

#include "vekguard.hpp"
#include "vekscan.hpp"

namespace vekscan {

namespace {

constexpr std::size_t ext_len = 3;  // the data file name ends in ".XXX"

constexpr std::int64_t u32_max = 4294967295;
constexpr std::int64_t request_flags_max = rf_meta_required | rf_keep_records | rf_pagenum_now | rf_alt_revision;

// Reads one number of the command line, from 0 to `max`; false, with the
// reason on standard error, when it is anything else.
bool read_number(const char* what, const char* text, std::int64_t max, std::int64_t& value) {
    return vek::decimal_argument(program_name, what, text, 0, max, value);
}

// The numbers of the command line and the /P option; false when one is wrong.
bool read_numbers(int argc, char** argv) {
    std::int64_t v = 0;
    if (!read_number("the signature", argv[3], u32_max, v)) return false;
    glob.db_sign = std::uint32_t(v);
    if (!read_number("the request flags", argv[4], request_flags_max, v)) return false;
    glob.req_flag = std::uint16_t(v);
    for (int i = 5; i < argc; ++i) {
        const char* a = argv[i];
        if (!a || a[0] != '/' || a[1] != 'P') continue;  // other arguments are ignored
        // The character after /P is skipped whatever it is; the page follows.
        if (!read_number("the /P page", a[2] ? a + 3 : a + 2, u32_max, v)) return false;
        glob.opt_flag |= of_single_page;
        glob.req_page = std::uint32_t(v);
    }
    return true;
}

}  // namespace

bool valid_data_file_name(const std::string& datfile) {
    const std::size_t n = datfile.size();
    if (n < ext_len + 1 || datfile[n - ext_len - 1] != '.') return false;
    for (std::size_t i = n - ext_len; i < n; ++i)
        if (datfile[i] == '/' || datfile[i] == '.') return false;
    return true;
}

std::string dep_file_name(const std::string& datfile) {
    return datfile.substr(0, datfile.size() - ext_len) + "DEP";
}

std::uint16_t file_token(const std::string& datfile) {
    // The (up to) eight characters of the base name before the extension's dot.
    const std::size_t dot = datfile.size() - ext_len - 1;
    const std::size_t slash = datfile.rfind('/', dot);
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    std::size_t i = dot >= base + 8 ? dot - 8 : base;
    while (i < dot && std::strchr("SQL.", datfile[i]) && datfile[i] != '\0') ++i;
    std::uint32_t v = 0;
    for (; i < dot && datfile[i] >= '0' && datfile[i] <= '9'; ++i) v = (v * 10 + std::uint32_t(datfile[i] - '0')) & 0xFFFF;
    return std::uint16_t(v);
}

bool answer_help_or_version(int argc, char** argv) {
    return vek::answer_help_or_version(argc, argv, vek::program_help{program_name, msg::usage, msg::description});
}

bool parse_command_line(int argc, char** argv) {
    if (argc < 5 || !argv[1] || !valid_data_file_name(argv[1]) || !read_numbers(argc, argv)) {
        std::fputs(msg::usage, stderr);
        return false;
    }
    glob.datfile = argv[1];
    glob.rpt_name = argv[2];
    glob.dep_name = dep_file_name(glob.datfile);
    glob.ftoken = file_token(glob.datfile);
    glob.tdesc_page = 0;
    glob.tdesc_slot_i = 3;
    return true;
}

}  // namespace vekscan
