// SPDX-License-Identifier: Apache-2.0
// The journal of an apply: beside the table (SQLnnnnn.journal), written
// whole and flushed to disk before the first byte of a table file changes.
// It holds what undo needs to put every storage file back exactly: the
// before-image of each block the apply writes or cuts, whole files it
// removes, the sizes and the names, and the salvaged rows of the plan.
//
// Layout: 16 bytes of magic, an 8-byte state ("BEGUN", "COMPLETE",
// "UNDONE", blank-padded), the header's length and digest (8 bytes each),
// the header (JSON), then the images at the offsets the header gives. The
// file is created under a temporary name and renamed when whole; only its
// state changes afterwards, by one write of 8 bytes, flushed.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "plandoc.hpp"

namespace vekrecover {

enum class journal_state : std::uint8_t { begun, complete, undone };

inline constexpr std::size_t journal_magic_size = 16;
inline constexpr std::size_t journal_state_at = 16;
inline constexpr std::size_t journal_header_at = 40;

const char* journal_state_text(journal_state s);

// The journal's name for a plan: SQLnnnnn.journal beside the data file.
std::string journal_name(const plan_doc& p);

struct journal {
    std::string path;
    journal_state state = journal_state::begun;
    nlohmann::json header;  // plan, plan_digest, table_dir, data_file, files (with image offsets), salvage
};

// Writes the journal of plan `p` (whose file is `plan_path`, its bytes'
// digest `plan_digest`) under `path`: the before-images read from the
// table's files as they are now. False with the reason; nothing is left
// under `path` then.
bool write_journal(const plan_doc& p, const std::string& plan_path, std::uint64_t plan_digest,
                   const std::string& path, std::string& error);

// Reads a journal's state and header, checking its digest.
bool read_journal(const std::string& path, journal& j, std::string& error);

// Reads `len` bytes of the journal at `at`.
bool read_journal_bytes(const std::string& path, std::uint64_t at, std::uint64_t len, std::vector<std::uint8_t>& out,
                        std::string& error);

// Changes the journal's state, flushed to disk.
bool set_journal_state(const std::string& path, journal_state s, std::string& error);

}  // namespace vekrecover
