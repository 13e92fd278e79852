// SPDX-License-Identifier: Apache-2.0
#include "lostrows.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>

#include "pagereader.hpp"

namespace vekrecover {

namespace {

// Turns the lost row report and the salvaged rows into key strings of one form, so that the same
// key compares equal as text. Both readers load a file whole through lines_of and build each key
// with joined_key, which runs norm on every part. The report's keys stay a list with duplicates
// kept, while the salvaged keys become a set. norm holds a blank back until another character
// follows, so "  A   B " gives "A B".
std::string norm(const std::string& v) {
    std::string out;
    bool blank = false;
    for (const char c : v) {
        if (c == ' ') {
            blank = true;
            continue;
        }
        if (blank && !out.empty()) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

constexpr const char* block_head = "Index Key Value of Lost Data Row";
constexpr const char* continuation = "\t\t                      ";  // two tabs, 22 blanks

// The lines of a small file; false when it cannot be read.
bool lines_of(const std::string& path, std::vector<std::string>& lines) {
    std::vector<std::uint8_t> bytes;
    std::uint64_t size = 0;
    std::string error;
    if (!read_small_file(path, std::size_t(1) << 31, bytes, size, error)) return false;
    std::string line;
    for (const std::uint8_t b : bytes) {
        if (b == '\n') {
            lines.push_back(std::move(line));
            line.clear();
        } else {
            line += char(b);
        }
    }
    // A last line without a newline still counts, and a file ending in a newline gains no empty
    // line.
    if (!line.empty()) lines.push_back(std::move(line));
    return true;
}

}  // namespace

std::string joined_key(const std::vector<std::string>& parts) {
    std::string line;
    for (const std::string& p : parts) {
        const std::string v = norm(p);
        if (v.empty()) continue;
        if (!line.empty()) line += '\t';
        line += v;
    }
    return line;
}

// A block heading switches to the vertical layout for the rest of the file; until then `head`
// steps through the horizontal one. A readable report without lost rows gives `read` true and no
// keys.
lost_row_keys read_lost_rows(const std::string& report) {
    lost_row_keys out;
    std::vector<std::string> lines;
    if (!lines_of(report, lines)) return out;
    out.read = true;
    std::vector<std::string> parts;
    bool vertical = false, open = false;
    int head = 0;  // horizontal layout: 1 after the title, 2 in the rows, 3 after them
    std::vector<std::pair<std::size_t, std::size_t>> fields;
    // `open` stops the first heading from storing a key for a block that never began.
    auto flush = [&] {
        if (open) out.keys.push_back(joined_key(parts));
        parts.clear();
        open = false;
    };
    for (const std::string& line : lines) {
        if (line.find(block_head) != std::string::npos) {
            flush();
            vertical = open = true;
            continue;
        }
        if (vertical) {
            if (line.rfind(continuation, 0) == 0 && !parts.empty()) {
                // 24 is the length of `continuation`, so the two must change together.
                parts.back() += line.substr(24);
            } else if (const std::size_t at = line.find(" : "); at != std::string::npos && open) {
                parts.push_back(line.substr(at + 3));
            }
            continue;
        }
        if (line.rfind("Lost Row Report", 0) == 0) {
            head = 1;
            continue;
        }
        if (head == 1 && !line.empty() && line[0] == '-' && line.find_first_not_of("- ") == std::string::npos) {
            // Each run of dashes is a column: "--- -----" gives (0,3) and (4,5).
            for (std::size_t at = 0; (at = line.find('-', at)) != std::string::npos;) {
                const std::size_t end = line.find(' ', at);
                fields.emplace_back(at, (end == std::string::npos ? line.size() : end) - at);
                at = end == std::string::npos ? line.size() : end;
            }
            head = 2;
            continue;
        }
        if (head == 2) {
            if (line.find_first_not_of(' ') == std::string::npos) {
                head = 3;
                continue;
            }
            std::vector<std::string> row;
            for (const auto& [at, len] : fields) {
                // A line may end before a column starts, where substr would throw; the part is
                // then empty and joined_key drops it.
                const std::string v = norm(at < line.size() ? line.substr(at, len) : std::string());
                row.push_back(v == "-" ? "NULL" : v);
            }
            out.keys.push_back(joined_key(row));
        }
    }
    // The last vertical block has no heading after it to close it.
    flush();
    return out;
}

std::set<std::string> salvaged_keys(const std::string& jsonl) {
    std::set<std::string> out;
    if (jsonl.empty()) return out;
    std::vector<std::string> lines;
    if (!lines_of(jsonl, lines)) return out;
    for (const std::string& line : lines) {
        const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        // A row that does not give its `faults` counts as faulty.
        if (j.is_discarded() || j.value("faults", 1) != 0 || !j.contains("key")) continue;
        std::vector<std::string> parts;
        for (const auto& p : j["key"]) parts.push_back(p.get<std::string>());
        out.insert(joined_key(parts));
    }
    return out;
}

}  // namespace vekrecover
