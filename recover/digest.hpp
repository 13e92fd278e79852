// SPDX-License-Identifier: Apache-2.0
// Digests of file contents, page by page: what a plan records of the files
// it was made from and of the files it leads to, and what apply and undo
// compare before they write. A 64-bit hash of every byte (four lanes of
// multiply and rotate, then an avalanche), fast enough to read at the
// speed of the page cache; it tells an accidental change, not an attack.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "format/bytes.hpp"

namespace vekrecover {

inline std::uint64_t digest_of(vek::cbytes b, std::uint64_t seed = 0) {
    constexpr std::uint64_t p1 = 0x9E3779B185EBCA87ull, p2 = 0xC2B2AE3D27D4EB4Full, p3 = 0x165667B19E3779F9ull,
                            p4 = 0x85EBCA77C2B2AE63ull, p5 = 0x27D4EB2F165667C5ull;
    auto rotl = [](std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); };
    auto round = [&](std::uint64_t acc, std::uint64_t in) { return rotl(acc + in * p2, 31) * p1; };
    auto merge = [&](std::uint64_t acc, std::uint64_t v) { return (acc ^ round(0, v)) * p1 + p4; };
    const std::uint8_t* p = b.data();
    std::size_t n = b.size();
    std::uint64_t h;
    if (n >= 32) {
        std::uint64_t v1 = seed + p1 + p2, v2 = seed + p2, v3 = seed, v4 = seed - p1;
        while (n >= 32) {
            v1 = round(v1, vek::load_u64(p));
            v2 = round(v2, vek::load_u64(p + 8));
            v3 = round(v3, vek::load_u64(p + 16));
            v4 = round(v4, vek::load_u64(p + 24));
            p += 32;
            n -= 32;
        }
        h = rotl(v1, 1) + rotl(v2, 7) + rotl(v3, 12) + rotl(v4, 18);
        h = merge(merge(merge(merge(h, v1), v2), v3), v4);
    } else {
        h = seed + p5;
    }
    h += b.size();
    while (n >= 8) {
        h = rotl(h ^ round(0, vek::load_u64(p)), 27) * p1 + p4;
        p += 8;
        n -= 8;
    }
    while (n > 0) {
        h = rotl(h ^ (*p * p5), 11) * p1;
        ++p;
        --n;
    }
    h ^= h >> 33;
    h *= p2;
    h ^= h >> 29;
    h *= p3;
    h ^= h >> 32;
    return h;
}

// Sixteen hexadecimal digits.
inline std::string digest_text(std::uint64_t d) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string s(16, '0');
    for (int i = 15; i >= 0; --i, d >>= 4) s[std::size_t(i)] = hex[d & 15];
    return s;
}

}  // namespace vekrecover
