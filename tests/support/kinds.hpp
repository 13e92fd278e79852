// SPDX-License-Identifier: Apache-2.0
// The damage kinds the generator offers, read from its help at run time, so
// that a test over every kind covers a new one without being edited.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace vektest {

struct damage_kind {
    std::string name;
    std::string help;                  // the kind's line of `vekgen --help`
    std::vector<std::string> options;  // the options its help says it needs ("needs -P"), but those given
};

inline void PrintTo(const damage_kind& k, std::ostream* os) { *os << k.name; }

// Every kind of `vekgen --help`; a kind's needed options leave out those in
// `given`. When the help lists none, one kind without a name whose help says so.
std::vector<damage_kind> generator_damage_kinds(const std::vector<std::string>& given);

struct manifest;

// Writes into `dir` a table of the generator's `options` with one damage of
// kind `k`: with the built-in key, else with the vertical key, trying the
// places `places` names in turn (each a `-D` argument, "KIND" or
// "KIND:PLACE"), given the manifest of that table without damage. The
// damage applied, or "" when no place fits (with the generator's reason in
// `why`) or the generator failed.
std::string generate_with_damage(const std::string& dir, const std::vector<std::string>& options, const damage_kind& k,
                                 const std::function<std::vector<std::string>(const manifest&)>& places,
                                 std::string& why);

}  // namespace vektest
