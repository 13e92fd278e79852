// SPDX-License-Identifier: Apache-2.0
// The manifest: one text line per row written, for tests that check
// outcomes against what was generated.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "schema.hpp"
#include "values.hpp"

namespace vekgen {

// Appends the value fields of row `r` that end its line in a manifest with
// values (-V): for each column in description order a tab, then `\N` (a
// null value, or a column the row stops before), `\L` (a long string that is
// not null: its value is not in the row) or the value's plain text
// (vek::value_plain_text), in which a backslash, tab, newline and carriage
// return are written `\\`, `\t`, `\n` and `\r`.
void append_value_fields(const schema& s, const row& r, std::string& out);

class manifest_writer {
public:
    manifest_writer() = default;
    manifest_writer(const manifest_writer&) = delete;
    manifest_writer& operator=(const manifest_writer&) = delete;
    ~manifest_writer();

    bool active() const { return f_ != nullptr; }
    // With `values` the header names the columns ("# values: ...") and each
    // row line is to end with its value fields.
    std::int16_t open(const std::string& path, bool force, const schema& s, bool values, std::string& err);
    // `value_fields` is what append_value_fields gave for the row (empty
    // without values).
    std::int16_t row(std::uint64_t n, std::uint32_t home, std::uint32_t at, bool moved, bool deleted,
                     const std::vector<std::uint8_t>& key, const std::vector<std::string>& texts,
                     std::string_view value_fields, std::string& err);
    std::int16_t close(std::string& err);

private:
    std::int16_t flush(std::string& err);
    std::FILE* f_ = nullptr;
    std::string path_, buf_;
};

}  // namespace vekgen
