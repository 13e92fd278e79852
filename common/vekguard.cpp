// SPDX-License-Identifier: Apache-2.0
#include "vekguard.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "format/filekind.hpp"
#include "vekrros2.hpp"

#ifndef VEK_VERSION
#error "VEK_VERSION is defined by the build"
#endif

namespace vek {

// Checks a run's command line and file names before output is written, and prints why something is
// refused. An output name goes through `refuse_output`, which takes its reason from
// `output_refusal`: first a match with one of the run's own files, then the name's extension, then
// the file's first bytes. An empty reason means no objection. Number arguments and the help and
// version requests are handled apart from the file checks.
const char* const suite_version = VEK_VERSION;

namespace {

constexpr const char* storage_extensions[] = {".DAT", ".INX", ".DEP", ".EIX"};

// Only `s` is folded to upper case, so `tail` must already be upper case, as the extensions above
// are: "x.dat" matches ".DAT".
bool ends_with_nocase(std::string_view s, std::string_view tail) {
    if (s.size() < tail.size()) return false;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        char c = s[s.size() - tail.size() + i];
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (c != tail[i]) return false;
    }
    return true;
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
    // Device and inode also match two hard links to one file, which their names would not show.
    // When either file is absent there is no such pair to compare, so the resolved names decide.
    const file_probe pa = vek_probe(a.c_str()), pb = vek_probe(b.c_str());
    if (pa.exists && pb.exists) return pa.dev == pb.dev && pa.ino == pb.ino;
    return vek_resolve_name(a) == vek_resolve_name(b);
}

std::string storage_file_reason(const std::string& name) {
    for (const char* ext : storage_extensions)
        if (ends_with_nocase(name, ext)) return std::string("its name ends in ") + ext + ", the name of a storage file";
    std::uint8_t head[4];
    // A file that gives fewer than four bytes fails the length test, so `head` is not examined
    // while partly unset.
    if (vek_read_head(name.c_str(), head, sizeof head) == long(sizeof head) && starts_with_page_header(head))
        return "it begins with a page header: it is a storage file";
    return "";
}

std::string output_refusal(const std::string& output, std::span<const run_file> files) {
    // The run's own files come first, so the reason tells the file's role rather than just its
    // extension.
    for (const run_file& f : files)
        if (same_file(output, f.name)) return std::string("it is ") + f.role + " " + f.name;
    return storage_file_reason(output);
}

bool refuse_output(const char* program, const char* what, const std::string& output,
                   std::span<const run_file> files) {
    const std::string why = output_refusal(output, files);
    if (why.empty()) return false;
    say(program, std::string("the ") + what + " " + output + " is refused: " + why + "; nothing was opened");
    return true;
}

bool say_if_not_regular(const char* program, const std::string& name) {
    const file_probe p = vek_probe(name.c_str());
    // A missing name also gives false, so false does not show that the file exists.
    if (!p.exists || p.regular) return false;
    say(program, name + " is " + p.kind + ", not a regular file");
    return true;
}

std::string in_use_text(const std::string& name) { return name + " is in use by another run"; }

std::string index_as_data_text(const std::string& name) {
    return name + " is an index file, not a data file: nothing was changed";
}

storage_kind storage_kind_of(const std::string& name) {
    // A file cut inside page 0 or 1 is read as if the rest were zeros.
    std::uint8_t pages[2 * page_size] = {};
    const long got = vek_read_head(name.c_str(), pages, sizeof pages);
    if (got <= 0) return storage_kind::unknown;
    const cbytes pg0(pages, page_size), pg1(pages + page_size, page_size);
    // Page 1 is passed on only when at least one byte of it was read: 4096 bytes give an empty
    // view, 4097 give page 1 with one byte read and zeros after it.
    return classify_storage(pg0, got > long(page_size) ? pg1 : cbytes{});
}

bool parse_decimal(const char* text, std::int64_t min, std::int64_t max, std::int64_t& value) {
    if (!text) return false;
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '-' && min < 0) {
        negative = true;
        ++p;
    }
    if (*p < '0' || *p > '9') return false;
    std::int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        // Tested after each digit, so `v` is at most 2^40 before the next multiplication and
        // cannot overflow 64 bits, however long the text.
        if (v > (std::int64_t(1) << 40)) return false;  // far beyond every field
    }
    while (*p == ' ' || *p == '\t') ++p;
    if (*p != '\0') return false;
    if (negative) v = -v;
    if (v < min || v > max) return false;
    // Written only on success, so a default the caller put there survives a refused text.
    value = v;
    return true;
}

bool decimal_argument(const char* program, const char* what, const char* text, std::int64_t min, std::int64_t max,
                      std::int64_t& value) {
    if (parse_decimal(text, min, max, value)) return true;
    // `text` may be null, and a null pointer must not be appended to a std::string.
    say(program, std::string(what) + " must be a decimal number from " + std::to_string(min) + " to " +
                     std::to_string(max) + ": '" + (text ? text : "") + "'");
    return false;
}

// The text is an argument, not the format, so a '%' in a file name prints as it stands.
void say(const char* program, const std::string& text) { std::fprintf(stderr, "%s: %s\n", program, text.c_str()); }

bool answer_help_or_version(int argc, char** argv, const program_help& help) {
    if (argc != 2 || !argv[1]) return false;
    if (std::strcmp(argv[1], "--help") == 0) {
        std::fputs(help.usage, stdout);
        std::fputs(help.description, stdout);
        std::fflush(stdout);
        return true;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s %s\n", help.name, suite_version);
        std::fflush(stdout);
        return true;
    }
    return false;
}

}  // namespace vek
