// SPDX-License-Identifier: Apache-2.0
#include "support/manifest.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vektest {

namespace {

// A final separator yields a last empty field, so "a\t" gives "a" and "", while an empty string
// gives no field at all. The field counts in read_manifest rely on this when a line's last value
// is empty.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    std::istringstream in(s);
    while (std::getline(in, cur, sep)) out.push_back(cur);
    if (!s.empty() && s.back() == sep) out.push_back("");
    return out;
}

// A value field of a manifest with values: \N, the long marker, or the
// plain text with \\, \t, \n and \r undone.
std::optional<std::string> unescape_value(const std::string& f, const std::string& line) {
    if (f == "\\N") return std::nullopt;
    // Tested on the whole field before the escapes are undone: the loop below knows no escape L
    // and would throw on the marker.
    if (f == manifest_long_value) return f;
    std::string out;
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '\\') {
            out += f[i];
            continue;
        }
        // A backslash at the very end leaves `e` at 0, which lands in the default case and throws.
        const char e = i + 1 < f.size() ? f[++i] : 0;
        switch (e) {
            case '\\': out += '\\'; break;
            case 't': out += '\t'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            default: throw std::runtime_error("bad escape in manifest value '" + f + "': " + line);
        }
    }
    return out;
}

}  // namespace

std::string manifest::key_spec() const {
    std::string s;
    for (const auto& n : names) s += "+" + n;
    return s;
}

// The "# values:" line has to come before the first row, because each row is cut up by the number
// of columns known so far.
manifest read_manifest(const std::string& path) {
    manifest m;
    std::ifstream in(path);
    if (!in) throw std::runtime_error("no manifest " + path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("# key parts:", 0) == 0) {
            const std::string parts = line.substr(line.find(':') + 1);
            for (const auto& part : split(parts, ' ')) {
                if (part.empty() || part == "none") continue;  // "none": the table has no unique index
                // Without a '(' the find gives npos, so the whole part becomes the name and the
                // type stays empty. Both lists grow together and keep the same indexes.
                m.names.push_back(part.substr(0, part.find('(')));
                m.types.push_back(part.find('(') == std::string::npos ? "" : part.substr(part.find('(') + 1));
            }
        }
        if (line.rfind("# values:", 0) == 0)
            for (const auto& name : split(line.substr(line.find(':') + 1), ' '))
                if (!name.empty()) m.columns.push_back(name);
        if (line.empty() || line[0] == '#') continue;
        const auto f = split(line, '\t');
        // With values, each line ends with one field per column after its key texts.
        if (f.size() < 9 + m.columns.size()) throw std::runtime_error("short manifest line: " + line);
        manifest_row r;
        r.row = std::uint32_t(std::stoul(f[0]));
        // The record identifier is the one number written in hexadecimal; the other numeric fields
        // are decimal.
        r.home_rid = std::uint32_t(std::stoul(f[1], nullptr, 16));
        r.home_page = std::uint32_t(std::stoul(f[2]));
        r.home_slot = std::uint32_t(std::stoul(f[3]));
        r.rec_page = std::uint32_t(std::stoul(f[4]));
        r.rec_slot = std::uint32_t(std::stoul(f[5]));
        r.moved = f[6] == "1";
        r.deleted = f[7] == "1";
        r.key_hex = f[8];
        // The values are counted back from the end of the line. With 2 key parts and 3 columns a
        // line has 9 + 2 + 3 = 14 fields: the texts are fields 9 and 10, the values 11 to 13.
        const auto values_at = f.end() - std::ptrdiff_t(m.columns.size());
        r.texts.assign(f.begin() + 9, values_at);
        // Too many or too few fields would shift the border between texts and values, so the count
        // is checked whenever there are values. Without them, everything after the ninth field is
        // taken as key text.
        if (!m.columns.empty() && r.texts.size() != m.names.size())
            throw std::runtime_error("manifest line with " + std::to_string(r.texts.size()) + " key texts for " +
                                     std::to_string(m.names.size()) + " key parts: " + line);
        for (auto v = values_at; v != f.end(); ++v) r.values.push_back(unescape_value(*v, line));
        m.rows.push_back(r);
    }
    return m;
}

}  // namespace vektest
