// SPDX-License-Identifier: Apache-2.0
#include "support/kinds.hpp"

#include <algorithm>
#include <regex>
#include <sstream>

#include "support/e2e.hpp"
#include "support/manifest.hpp"
#include "support/threads.hpp"

namespace vektest {

// Parses the text of `vekgen --help` and does not stop on a bad exit status: a run that prints no
// kinds falls through to the nameless entry, so the result is never empty.
std::vector<damage_kind> generator_damage_kinds(const std::vector<std::string>& given) {
    std::vector<damage_kind> out;
    const auto r = run(program("vekgen"), {"--help"});
    std::istringstream in(r.out);
    bool listing = false;
    // Exactly two spaces, a lower-case name, at least two more spaces, then the help. A more
    // deeply indented continuation line does not match, so a "needs -X" there is not seen.
    const std::regex line(R"(^  ([a-z][a-z0-9-]*) {2,}(\S.*)$)");
    const std::regex needs(R"(needs (-[A-Za-z]))");
    for (std::string l; std::getline(in, l);) {
        if (l.rfind("Damage kinds", 0) == 0) listing = true;
        std::smatch sm;
        if (!listing || !std::regex_match(l, sm, line)) continue;
        damage_kind k{sm[1], sm[2], {}};
        for (std::sregex_iterator it(k.help.begin(), k.help.end(), needs), end; it != end; ++it) {
            const std::string opt = (*it)[1];
            if (std::find(given.begin(), given.end(), opt) == given.end()) k.options.push_back(opt);
        }
        out.push_back(k);
    }
    if (out.empty()) out.push_back({"", "vekgen --help (status " + std::to_string(r.status) + ") lists no kind", {}});
    return out;
}

std::string generate_with_damage(const std::string& dir, const std::vector<std::string>& options, const damage_kind& k,
                                 const std::function<std::vector<std::string>(const manifest&)>& places,
                                 std::string& why) {
    // Each key form starts with a run without damage, whose manifest gives `places` its rows. The
    // damaged runs reuse the same options, so those rows still describe the table being damaged.
    for (const std::vector<std::string>& form : {std::vector<std::string>{}, std::vector<std::string>{"-k", "vertical"}}) {
        std::vector<std::string> args = options;
        args.insert(args.end(), k.options.begin(), k.options.end());
        args.insert(args.end(), form.begin(), form.end());
        std::vector<std::string> with_manifest = args;
        with_manifest.insert(with_manifest.end(), {"-M", dir + "/rows.txt"});
        if (generate_into(dir, with_manifest, &why) != 0) return "";
        for (const auto& place : places(read_manifest(dir + "/rows.txt"))) {
            std::vector<std::string> a = args;
            a.insert(a.end(), {"-D", place});
            const int st = generate_into(dir, a, &why);
            if (st == 0) return place;
            // Only status 1 moves on to the next place, and after the last place to the vertical
            // key; other failures end the search.
            if (st != 1) return "";  // a failure, not a damage that does not fit
        }
    }
    return "";
}

}  // namespace vektest
