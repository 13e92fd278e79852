// SPDX-License-Identifier: Apache-2.0
// The plan of the quick row check: the places and tests of the columns
// for each fixed area length at which a row is whole, worked out once per
// run from the loaded table description. The tests are those of the value
// rules of format/row.hpp, in the form of bit masks; the tests of
// tests/tblverify/quick_rules_test.cpp hold them to the rules.
#include "vekchquick.hpp"

#include <algorithm>
#include <initializer_list>

namespace vektbl {

using namespace vek;

column_plan plan_column(const col_desc& c) {
    column_plan p;
    p.col = layout_of(c);
    p.bad_length = (c.type == ct_float && c.length.clen() != 8) || (c.type == ct_timestamp && c.length.clen() != 10);
    return p;
}

namespace {

// Bit 4 and bit 7 of byte k of a word.
constexpr std::uint64_t nibble_bit(std::uint32_t k) { return std::uint64_t(0x10) << (8 * k); }
constexpr std::uint64_t top_bit(std::uint32_t k) { return std::uint64_t(0x80) << (8 * k); }

// The limit of byte k of a value, as a decimal byte (0x59 for 59).
struct byte_limit {
    std::uint32_t byte;
    std::uint8_t limit;
};

// Makes the digit words of a shape's values, in column order.
struct word_planner {
    quick_shape& s;
    std::vector<quick_word> plain, nullable;  // the words of columns without and with null indicators

    // The words of a value of `n` bytes (at most 16) at `place`: every
    // nibble a digit, except with `sign` the low nibble of the last byte, a
    // sign; the bytes of `limits` at most their limit. A value longer than
    // eight bytes takes a second word that ends with it. Once the digits
    // are right a byte holds at most 0x99, so adding its `add` never carries
    // into the next byte; a wrong digit is a fault whatever the carry does.
    // Bytes of columns without a null indicator join the last such word
    // when they lie in it.
    void add(bool has_null, quick_place place, std::uint32_t n, bool sign,
             std::initializer_list<byte_limit> limits = {}) {
        std::vector<quick_word>& words = has_null ? nullable : plain;
        for (std::uint32_t from = 0; from < n; from += 8) {
            const std::uint32_t end = std::min(from + 8, n);
            quick_word* w = nullptr;
            if (!has_null && !words.empty() && words.back().place.at <= place.at + from &&
                place.at + end <= words.back().place.at + 8u) {
                w = &words.back();
            } else {
                w = &words.emplace_back();
                w->place = {std::uint16_t(place.at + (n > 8 && from + 8 > n ? n - 8 : from)), place.ind};
            }
            for (std::uint32_t byte = from; byte < end; ++byte) {
                const std::uint32_t k = place.at + byte - w->place.at;  // byte of the word
                w->digits |= nibble_bit(k);
                if (sign && byte == n - 1) w->sign |= nibble_bit(k);
                for (const byte_limit& l : limits) {
                    if (l.byte != byte) continue;
                    w->top |= top_bit(k);
                    w->add |= std::uint64_t(0x7F - l.limit) << (8 * k);
                }
            }
            s.reach = std::max(s.reach, w->place.at + 8u);
        }
    }

    // The words two by two; an odd last word is paired with a copy of
    // itself that tests nothing.
    static std::vector<quick_word_pair> pairs(const std::vector<quick_word>& words) {
        std::vector<quick_word_pair> out;
        for (std::size_t i = 0; i < words.size(); i += 2) {
            const quick_word& a = words[i];
            const quick_word b = i + 1 < words.size() ? words[i + 1] : quick_word{a.place};
            quick_word_pair p;
            p.at[0] = a.place.at, p.at[1] = b.place.at;
            p.ind[0] = a.place.ind, p.ind[1] = b.place.ind;
            p.digits = word_x2{a.digits, b.digits}, p.sign = word_x2{a.sign, b.sign};
            p.add = word_x2{a.add, b.add}, p.top = word_x2{a.top, b.top};
            out.push_back(p);
        }
        return out;
    }
    void finish() {
        s.plain.words = pairs(plain);
        s.nullable.words = pairs(nullable);
    }
};

// The quick check of rows holding the first `present` columns.
quick_shape plan_shape(const std::vector<column_plan>& plan, std::uint32_t present) {
    quick_shape s;
    s.present = present;
    word_planner words{s, {}, {}};
    std::uint32_t width = 0;
    for (std::uint32_t i = 0; i < present; ++i) {
        const column_layout& c = plan[i].col;
        const quick_place place{std::uint16_t(width), std::uint16_t(width + c.value_len)};
        quick_tests& t = c.nullable ? s.nullable : s.plain;
        const bool n = c.nullable;
        switch (c.kind) {
            case value_kind::none:
                if (n) s.nulls.push_back(place.ind);
                break;
            case value_kind::decimal: words.add(n, place, c.value_len, true); break;
            case value_kind::variable: t.vars.push_back({place, 0, std::uint16_t(c.limit)}); break;
            case value_kind::long_field: t.vars.push_back({place, long_descriptor_length, 0}); break;
            case value_kind::date:
                words.add(n, place, 4, false);
                t.dates.push_back(place);
                break;
            case value_kind::time:
                words.add(n, place, 3, false, {{0, 0x24}, {1, 0x59}, {2, 0x59}});
                t.midnights.push_back(place);
                break;
            case value_kind::timestamp:
                words.add(n, place, 10, false, {{4, 0x24}, {5, 0x59}, {6, 0x59}});
                t.dates.push_back(place);
                break;
        }
        width += c.value_len + (n ? 1u : 0u);
    }
    words.finish();
    s.reach = std::max(s.reach, width);
    return s;
}

}  // namespace

quick_plan plan_quick(const std::vector<column_plan>& plan) {
    quick_plan q;
    std::uint32_t width = 0;
    for (const column_plan& p : plan) {
        // Each column must take at least one byte, so that every column
        // starts inside a fixed area of the planned width, and hold at least
        // the bytes its value rule reads.
        const column_layout& c = p.col;
        if (!c.known || p.bad_length || c.value_len == 0 || c.value_len < rule_bytes(c.kind) ||
            (c.kind == value_kind::decimal && c.value_len > 16))
            return {};
        width += c.value_len + (c.nullable ? 1u : 0u);
        if (width > page_size) return {};
    }
    // A fixed area of the length the first k columns take holds those k;
    // the others must be nullable for the row to be whole.
    q.shape_of.assign(width + 1, -1);
    std::uint32_t at = width;
    for (std::size_t k = plan.size();; --k) {
        q.shape_of[at] = std::int32_t(q.shapes.size());
        q.shapes.push_back(plan_shape(plan, std::uint32_t(k)));
        if (k == 0 || !plan[k - 1].col.nullable) break;
        at -= plan[k - 1].col.value_len + 1;
    }
    return q;
}

}  // namespace vektbl
