#include "damage.hpp"

namespace vekgen {

bool damage_known(const damage_req& d, std::string& err) {
    err = "unknown damage kind " + d.kind;
    return false;
}

std::int16_t apply_damage(const options&, results&, std::string&) { return st_ok; }

std::string damage_help() { return "Damage kinds: none yet.\n"; }

}  // namespace vekgen
