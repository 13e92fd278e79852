// SPDX-License-Identifier: Apache-2.0
// The plan of a repair as `plan` writes it and `apply` and `undo` read it:
// each of the table's storage files as it was and as the repair leaves it,
// block by block, and where the after-images lie (the files the repair
// programs left in the work directory).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tablefiles.hpp"

namespace vekrecover {

inline constexpr int plan_version = 1;

struct planned_block {
    std::uint64_t n = 0;
    std::optional<std::uint64_t> before, after;  // digests; none where the block is not in the file
    std::vector<std::string> changes;           // what changes, for a person
};

struct planned_file {
    file_role role = file_role::data;
    std::string name;           // the name beside the data file (no directory)
    file_image before;          // every block's digest
    bool after_exists = false;
    std::uint64_t after_size = 0, after_digest = 0;
    std::string from;           // the name it is renamed from (empty: none)
    std::vector<planned_block> changed;  // blocks that differ from `before` (of `from` for a rename)
    std::string result;         // the after-image: its path in the work directory

    // The file is written in place: it is there before and after under its
    // own name and its contents change.
    bool modified() const { return before.exists && after_exists && from.empty() && !changed.empty(); }
};

struct plan_doc {
    int version = plan_version;
    std::string made_by;       // "vekrecover 1.0.0"
    std::string table_dir;     // absolute
    std::string data_file;     // its name in table_dir
    std::string work_dir;      // absolute
    std::vector<planned_file> files;  // one per role, in the order of file_roles
    std::string salvage_file;  // the salvaged rows, in the work directory (empty: none)
    bool table_lost = false;   // the repair cuts the table to its first page
    int status = 0;            // the plan's status
    nlohmann::json report;     // steps, lost rows, verdicts, warnings: for people and scripts

    std::string path_of(const planned_file& f) const { return table_dir + "/" + f.name; }
    const planned_file* source_of(const planned_file& f) const;  // the file a rename takes, or none
    // The renamed file's contents before: its source's.
    const file_image& before_contents(const planned_file& f) const;
    bool changes_anything() const;
};

nlohmann::json to_json(const plan_doc& p);
// False with the reason when `j` is no plan of this version.
bool from_json(const nlohmann::json& j, plan_doc& p, std::string& error);

// Reads a plan file.
bool read_plan(const std::string& path, plan_doc& p, std::string& error);

}  // namespace vekrecover
