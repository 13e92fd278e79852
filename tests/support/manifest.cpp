#include "support/manifest.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vektest {

namespace {

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    std::istringstream in(s);
    while (std::getline(in, cur, sep)) out.push_back(cur);
    if (!s.empty() && s.back() == sep) out.push_back("");
    return out;
}

}  // namespace

std::string manifest::key_spec() const {
    std::string s;
    for (const auto& n : names) s += "+" + n;
    return s;
}

manifest read_manifest(const std::string& path) {
    manifest m;
    std::ifstream in(path);
    if (!in) throw std::runtime_error("no manifest " + path);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        if (++n == 2 && line.rfind("# key parts:", 0) == 0) {
            const std::string parts = line.substr(line.find(':') + 1);
            for (const auto& part : split(parts, ' ')) {
                if (part.empty()) continue;
                m.names.push_back(part.substr(0, part.find('(')));
                m.types.push_back(part.find('(') == std::string::npos ? "" : part.substr(part.find('(') + 1));
            }
        }
        if (line.empty() || line[0] == '#') continue;
        const auto f = split(line, '\t');
        if (f.size() < 9) throw std::runtime_error("short manifest line: " + line);
        manifest_row r;
        r.row = std::uint32_t(std::stoul(f[0]));
        r.home_rid = std::uint32_t(std::stoul(f[1], nullptr, 16));
        r.home_page = std::uint32_t(std::stoul(f[2]));
        r.home_slot = std::uint32_t(std::stoul(f[3]));
        r.rec_page = std::uint32_t(std::stoul(f[4]));
        r.rec_slot = std::uint32_t(std::stoul(f[5]));
        r.moved = f[6] == "1";
        r.deleted = f[7] == "1";
        r.key_hex = f[8];
        r.texts.assign(f.begin() + 9, f.end());
        m.rows.push_back(r);
    }
    return m;
}

}  // namespace vektest
