// SPDX-License-Identifier: Apache-2.0
// The damage kinds the generator offers, read from its help at run time, so
// that a test over every kind covers a new one without being edited.
#pragma once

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

}  // namespace vektest
