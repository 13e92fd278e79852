// A map of the bytes of one page, one bit a byte, for the checks that find
// records sharing a byte: a record's range is tested and marked a 64-bit word
// at a time.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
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
// they cover is kept. The first range that does not moves every range taken
// so far into a byte map, which decides from there on. The answers are those
// of a byte map given the same ranges.
class range_set {
public:
    bool take(std::uint32_t from, std::uint32_t to) {
        if (from >= to) return false;
        if (!map_) {
            if (count_ < ranges_.size() && (count_ == 0 || from >= hi_ || to <= lo_)) {
                ranges_[count_++] = {from, to};
                lo_ = count_ == 1 ? from : std::min(lo_, from);
                hi_ = std::max(hi_, to);
                return false;
            }
            // Out of order (or more ranges than kept): the ranges taken so far
            // share no byte, so all of them can be marked.
            map_.emplace();
            for (std::size_t i = 0; i < count_; ++i) map_->take(ranges_[i].from, ranges_[i].to);
        }
        return map_->take(from, to);
    }

private:
    struct range {
        std::uint32_t from, to;
    };
    std::uint32_t lo_ = 0, hi_ = 0;
    std::size_t count_ = 0;
    std::array<range, 256> ranges_;  // only the first count_ are set
    std::optional<byte_map> map_;    // made (and cleared) only when needed
};

}  // namespace vek
