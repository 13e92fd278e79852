// SPDX-License-Identifier: Apache-2.0
// The leaf entries of one index, read page by page rather than along the
// leaf chain (a damaged index keeps the entries of its sound leaves): each
// entry's key values, as they lie in the key record, and the record
// identifier of the row it names.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/index.hpp"

namespace vekrecover {

// The entries kept, in the order of the places they name (page, then
// slot), their key values in one buffer: a few bytes an entry beyond its key.
class index_entries {
public:
    struct entry {
        std::uint32_t place;   // page << 8 | slot
        std::uint32_t key_at;  // where its key values begin in the buffer
        std::uint16_t key_len;
    };

    void add(std::uint32_t rid, std::string_view key);
    void finish();  // sorts the entries by place; call once after the last add
    void clear();

    // The key values of the entry naming `rid`; none when no entry kept names it.
    const entry* find(std::uint32_t rid) const;
    // The entries naming page `page`, in slot order.
    std::span<const entry> on_page(std::uint32_t page) const;
    std::string_view key(const entry& e) const { return {keys_.data() + e.key_at, e.key_len}; }
    static std::uint32_t rid_of(const entry& e) { return (e.place >> 8) | (e.place & 0xFF) << 24; }
    std::size_t size() const { return entries_.size(); }

    std::uint64_t leaves = 0;        // leaf pages of the index read
    std::uint64_t entries = 0;       // leaf entries read (kept or not)
    std::uint64_t bad_records = 0;   // key records that could not be read

private:
    std::vector<entry> entries_;
    std::string keys_;
};

// What a walk over an index's leaves met.
struct index_walk {
    std::uint64_t leaves = 0;       // leaf pages of the index read
    std::uint64_t entries = 0;      // leaf entries read
    std::uint64_t bad_records = 0;  // key records that could not be read
};

// Reads every page of `inxfile` in use that is a leaf of the index whose
// root is `root`, and hands each entry's record identifier and key values
// (the bytes between the record's length and its data) to `each`, in the
// order of the pages. False with the reason when the file cannot be read.
// Only the pages [first_page, end_page) are read when given.
bool walk_index_entries(const std::string& inxfile, std::uint32_t root, std::span<const vek::SQLI_KEYPART> parts,
                        const std::function<void(std::uint32_t, vek::cbytes)>& each, index_walk& out,
                        std::string& error, std::uint64_t first_page = 1, std::uint64_t end_page = UINT64_MAX);

// The pages of an index file (0 when it cannot be read).
std::uint64_t index_pages(const std::string& inxfile);

// Reads every page of `inxfile` in use that is a leaf of the index whose
// root is `root`, and keeps the entries whose record identifier `keep`
// accepts. False with the reason when the file cannot be read.
bool read_index_entries(const std::string& inxfile, std::uint32_t root, std::span<const vek::SQLI_KEYPART> parts,
                        const std::function<bool(std::uint32_t)>& keep, index_entries& out, std::string& error);

}  // namespace vekrecover
