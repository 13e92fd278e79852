// SPDX-License-Identifier: Apache-2.0
// A map of the bytes of one page, one bit a byte, for the checks that find
// records sharing a byte: a record's range is tested and marked a 64-bit word
// at a time.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "page.hpp"

namespace vek {

class byte_map {
public:
    // Marks the bytes [from, to) (`to` at most the page size); true, and
    // nothing marked, when one of them was taken already.
    bool take(std::uint32_t from, std::uint32_t to) {
        if (from >= to) return false;
        const std::uint32_t first = from / 64, last = (to - 1) / 64;
        const std::uint64_t head = ~std::uint64_t(0) << (from % 64);
        const std::uint64_t tail = ~std::uint64_t(0) >> (63 - (to - 1) % 64);
        if (first == last) {
            const std::uint64_t m = head & tail;
            if (words_[first] & m) return true;
            words_[first] |= m;
            return false;
        }
        if (words_[first] & head || words_[last] & tail) return true;
        for (std::uint32_t w = first + 1; w < last; ++w)
            if (words_[w]) return true;
        words_[first] |= head;
        for (std::uint32_t w = first + 1; w < last; ++w) words_[w] = ~std::uint64_t(0);
        words_[last] |= tail;
        return false;
    }

private:
    std::array<std::uint64_t, page_size / 64> words_{};
};

// The same test for the records of one page, cheaper when their ranges come
// in order: while each new range lies wholly above or wholly below all those
// taken before, it cannot share a byte with any of them, and only the span
// they cover is kept. The first range that does not is tested in a byte map,
// which decides from there on: `earlier(map)` must then take in it every
// range taken before (all of which were taken without a shared byte; the
// callers read them again from the page). The answers are those of a byte
// map given the same ranges.
class range_set {
public:
    template <class Earlier>
    bool take(std::uint32_t from, std::uint32_t to, Earlier&& earlier) {
        if (from >= to) return false;
        if (!map_) {
            if (empty_) {
                empty_ = false, lo_ = from, hi_ = to;
                return false;
            }
            if (from >= hi_) {
                hi_ = to;
                return false;
            }
            if (to <= lo_) {
                lo_ = from;
                return false;
            }
            map_.emplace();
            earlier(*map_);
        }
        return map_->take(from, to);
    }

private:
    bool empty_ = true;
    std::uint32_t lo_ = 0, hi_ = 0;
    std::optional<byte_map> map_;  // made (and cleared) only when needed
};

}  // namespace vek
