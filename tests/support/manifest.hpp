// The generator's manifest: every row it wrote, where it lies and its key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vektest {

struct manifest_row {
    std::uint32_t row = 0, home_rid = 0, home_page = 0, home_slot = 0, rec_page = 0, rec_slot = 0;
    bool moved = false, deleted = false;
    std::string key_hex;             // the key values as they lie in the leaf record
    std::vector<std::string> texts;  // the key values as the vertical lost row layout prints them
};

struct manifest {
    std::vector<std::string> names, types;  // key parts: column names and type notes
    std::vector<manifest_row> rows;

    // The key column argument of the reconstructor: +NAME+NAME...
    std::string key_spec() const;
};

manifest read_manifest(const std::string& path);

}  // namespace vektest
