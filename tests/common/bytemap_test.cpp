// SPDX-License-Identifier: Apache-2.0
// The page byte maps that find records sharing a byte, against a plain
// byte-by-byte answer, for ranges in order, in reverse, interleaved and
// overlapping.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "format/bytemap.hpp"

namespace {

struct plain_map {
    std::vector<bool> taken = std::vector<bool>(vek::page_size, false);
    bool take(std::uint32_t from, std::uint32_t to) {
        for (std::uint32_t i = from; i < to; ++i)
            if (taken[i]) return true;
        for (std::uint32_t i = from; i < to; ++i) taken[i] = true;
        return false;
    }
};

struct range {
    std::uint32_t from, to;
};

// Feeds the same ranges to all three maps; every answer must agree.
void expect_same_answers(const std::vector<range>& ranges) {
    plain_map plain;
    vek::byte_map words;
    vek::range_set set;
    std::vector<range> taken;  // what the callers read again from their page
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const auto [from, to] = ranges[i];
        const bool want = plain.take(from, to);
        EXPECT_EQ(words.take(from, to), want) << "byte_map, range " << i << " [" << from << ", " << to << ")";
        const bool got = set.take(from, to, [&](vek::byte_map& map) {
            for (const range& r : taken) EXPECT_FALSE(map.take(r.from, r.to));
        });
        EXPECT_EQ(got, want) << "range_set, range " << i << " [" << from << ", " << to << ")";
        if (!got) taken.push_back(ranges[i]);
    }
}

TEST(ByteMaps, AgreeWithTheByteWalk) {
    // Records laid one after the other, upwards and downwards, touching.
    std::vector<range> up, down;
    for (std::uint32_t at = 20; at + 100 <= 4090; at += 100) up.push_back({at, at + 100});
    for (std::uint32_t at = 4090; at >= 120; at -= 100) down.push_back({at - 100, at});
    expect_same_answers(up);
    expect_same_answers(down);

    // Order broken without an overlap, then an overlap with a range taken
    // before the break (it must still be found).
    expect_same_answers({{1000, 1100}, {2000, 2100}, {1500, 1600}, {1050, 1060}, {3000, 3001}});
    // Growing outwards in both directions, then one inside the span.
    expect_same_answers({{2000, 2100}, {1900, 2000}, {2100, 2300}, {10, 20}, {4000, 4096}, {2050, 2051}});
    // An overlap as the second range, an empty range, word edges.
    expect_same_answers({{64, 128}, {127, 129}, {5, 5}, {0, 64}, {128, 192}, {63, 65}});
    // Many ranges, one byte each, then a repeat.
    std::vector<range> many;
    for (std::uint32_t at = 0; at < 600; ++at) many.push_back({at * 6, at * 6 + 1});
    many.push_back({6 * 10, 6 * 10 + 1});
    expect_same_answers(many);
}

TEST(ByteMaps, AgreeOnRandomRanges) {
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        std::vector<range> ranges;
        const int n = 1 + int(rng() % 60);
        const bool sorted = round % 3 == 0;
        std::uint32_t at = std::uint32_t(rng() % 200);
        for (int i = 0; i < n; ++i) {
            std::uint32_t from, len = 1 + std::uint32_t(rng() % 120);
            if (sorted) {
                from = at + std::uint32_t(rng() % 4);  // touching, gapped, sometimes overlapping by one
                if (rng() % 10 == 0 && from > 0) --from;
            } else {
                from = std::uint32_t(rng() % vek::page_size);
            }
            const std::uint32_t to = std::min<std::uint32_t>(from + len, vek::page_size);
            if (from >= vek::page_size) break;
            ranges.push_back({from, to});
            at = to;
        }
        expect_same_answers(ranges);
    }
}

}  // namespace
