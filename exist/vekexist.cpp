// SPDX-License-Identifier: Apache-2.0
// The directory search behind vekexist: the last component of the name may
// hold wildcards; only regular files match, never directories, devices or
// hidden ('.'-prefixed) names.
#include "vekexist.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

namespace vekexist {

namespace {

bool has_wildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// A name that is a regular file (symbolic links followed).
enum class entry { regular, other, missing, denied };

// Any stat failure other than EACCES, a dangling symbolic link included, counts as missing.
entry look(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errno == EACCES ? entry::denied : entry::missing;
    return S_ISREG(st.st_mode) ? entry::regular : entry::other;
}

}  // namespace

// Greedy matching that backtracks only to the latest '*'. For "*ab" against "aab", the star first
// takes nothing, 'b' fails on the second 'a', the star then takes one character and "ab" matches
// the rest.
bool wildcard_match(const char* pattern, const char* name) {
    const char* star = nullptr;  // last '*' seen
    const char* resume = nullptr;  // where the name goes on after it
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' || *pattern == *name) {
            ++pattern;
            ++name;
        } else if (star) {
            // Let the last star swallow one more character and retry; resume only moves forward,
            // so the loop ends.
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == '\0';
}

std::int16_t find_first(const char* name) {
    const std::string full = name;
    // PATH_MAX counts the terminating NUL, so a name of exactly that length is already too long.
    if (full.empty() || full.size() >= PATH_MAX) return invalid_name;
    const std::size_t slash = full.rfind('/');
    // For "/x" the part before the slash is empty, so the root has to be named explicitly.
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : full.substr(0, slash));
    const std::string last = slash == std::string::npos ? full : full.substr(slash + 1);
    if (last.empty() || last.size() > NAME_MAX) return invalid_name;
    if (slash != std::string::npos && has_wildcard(full.substr(0, slash))) return invalid_name;

    // Checked before the file, since a stat of the full name fails with ENOENT both for a missing
    // directory and for a missing file.
    struct stat dst;
    if (::stat(dir.c_str(), &dst) != 0) {
        if (errno == EACCES) return access_denied;
        if (errno == ENAMETOOLONG) return invalid_name;
        return path_not_found;
    }
    if (!S_ISDIR(dst.st_mode)) return path_not_found;

    const std::string prefix = slash == std::string::npos ? "" : full.substr(0, slash + 1);
    if (!has_wildcard(last)) {
        if (last[0] == '.') return file_not_found;
        switch (look(full)) {
            case entry::regular: return found;
            case entry::denied: return access_denied;
            default: return file_not_found;
        }
    }

    DIR* d = ::opendir(dir.c_str());
    if (!d) return errno == EACCES ? access_denied : path_not_found;
    std::int16_t result = file_not_found;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        if (!wildcard_match(last.c_str(), e->d_name)) continue;
        // A matching entry that is denied or not regular is passed over, so a later one can still
        // answer found.
        if (look(prefix + e->d_name) == entry::regular) {
            result = found;
            break;
        }
    }
    ::closedir(d);
    return result;
}

}  // namespace vekexist

std::int16_t vekexist_run(int argc, char** argv) {
    // An empty argument still goes on to find_first, which answers 123 instead of -1.
    if (argc < 2) return vekexist::no_argument;
    return vekexist::find_first(argv[1]);
}
