// SPDX-License-Identifier: Apache-2.0
// Row values: a deterministic generator of realistic column values, the
// stored encodings of a table data record and of a key record, and the text
// form of key values as the lost row report prints them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "schema.hpp"

namespace vekgen {

// splitmix64: small, fast, and the same on every platform.
struct rng {
    std::uint64_t s;
    explicit rng(std::uint64_t seed) : s(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // In [0, n), n > 0; multiply-shift for the usual small n (no division in
    // the row loop).
    std::uint64_t below(std::uint64_t n) {
        if (n <= 0xFFFFFFFFu) return ((next() >> 32) * n) >> 32;
        return next() % n;
    }
    bool percent(unsigned pct) { return below(100) < pct; }
};

// One column value of a row.
struct value {
    bool null = false;
    std::vector<std::uint8_t> bytes;  // fixed value bytes, or the data of a variable or long column
};

// A generated row: one value per column present; columns from `present` on
// are absent (the row stops before them).
struct row {
    std::vector<value> vals;
    std::size_t present = 0;
};

// Largest row number (exclusive) the schema's key sequence can number.
std::uint64_t sequence_capacity(const schema& s);

// The values of row `n` (rows numbered from 0); they depend only on the seed
// and the row number.
void make_row(const schema& s, std::uint64_t seed, std::uint64_t n, row& out);

// The record bytes of a row: record header (type `rec_type`) and body.
void encode_row(const schema& s, const row& r, std::uint8_t rec_type, std::vector<std::uint8_t>& out);

// The key values of a row as they lie in a key record (without the record
// length and the record identifier).
void encode_key(const schema& s, const row& r, std::vector<std::uint8_t>& out);

// The text of each key value as the vertical lost row layout prints it after
// the name and colon ("NULL" for a null value).
void key_texts(const schema& s, const row& r, std::vector<std::string>& out);

}  // namespace vekgen
