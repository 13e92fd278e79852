// SPDX-License-Identifier: Apache-2.0
// Key parts and key values: how an index stores the value of each key part
// in a key record, read back from the record and built from a row.
//
// After its 2-byte length a key record holds one key value per key part of
// the root vector, in key part order, then the record's data (in a leaf the
// row's record identifier). A key value has one of four forms:
//   fixed, not nullable      value
//   fixed, nullable          null indicator, value
//   variable, not nullable   length byte, value
//   variable, nullable       length byte, null indicator, value
// The null indicator is 0 for a value and 1 for null. A null fixed value
// keeps its value bytes (zeros), a null variable value has length 0. The
// length byte holds at most 255, so that of a longer variable value the key
// keeps only the first 255 bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "format/bytes.hpp"
#include "format/row.hpp"

namespace vek {

#pragma pack(push, 1)

// A key part of an index definition: the column's identifier (its number
// from 1), its descriptor and the order (0 ascending, 1 descending).
struct SQLI_KEYPART {
    std::uint8_t keyptid;
    col_desc keyp;
    std::uint8_t order;
};
static_assert(sizeof(SQLI_KEYPART) == 8);

#pragma pack(pop)

// Every column type except the long strings can be a key part.
constexpr bool is_key_type(std::uint16_t t) { return is_known_type(t) && !is_long_type(t); }

// The most value bytes a variable key value holds.
inline constexpr std::uint32_t key_value_max_bytes = 255;

// How the value of one key part lies in a key record. A plain aggregate, so
// that a table of them for every part of a key costs nothing to set up.
struct key_part_shape {
    enum kind_t : std::uint8_t { fixed, variable, not_key };
    kind_t kind;
    bool nullable;  // a null indicator is stored
    // The part's length in bytes: a fixed part's value size (0 to 65,535),
    // the most bytes a variable part's value holds (its length as the
    // description gives it: unchecked, it may be negative).
    std::int32_t length;

    // Bytes before the value: the length byte and the null indicator.
    std::uint32_t head() const { return std::uint32_t(kind == variable) + std::uint32_t(nullable); }
    // Place of the null indicator in the key value.
    std::uint32_t null_indicator_at() const { return kind == variable ? 1 : 0; }
    // Bytes of the shortest and of the longest key value.
    std::uint32_t min_bytes() const { return head() + (kind == fixed ? std::uint32_t(length) : 0); }
    std::uint32_t max_bytes() const {
        const auto longest = std::uint32_t(std::clamp<std::int32_t>(length, 0, key_value_max_bytes));
        return head() + (kind == fixed ? std::uint32_t(length) : kind == variable ? longest : 0);
    }
};

// The shape of a key part. A fixed type's size is its length taken
// unsigned: a negative length of an unchecked description gives a value
// that reaches past any record, never back.
inline key_part_shape key_part_shape_of(const col_desc& c) {
    key_part_shape s{key_part_shape::not_key, c.nullable == col_nullable, 0};
    if (is_variable_type(c.type)) {
        s.kind = key_part_shape::variable;
        s.length = c.length.clen();
    } else if (c.type == ct_decimal) {
        s.kind = key_part_shape::fixed;
        s.length = decimal_bytes(c.length.dlen().m);
    } else if (is_key_type(c.type)) {
        s.kind = key_part_shape::fixed;
        s.length = std::uint16_t(c.length.clen());
    }
    return s;
}

// --- reading ----------------------------------------------------------------

// One key value as it lies in a key record.
struct key_value {
    bool null = false;
    std::uint8_t null_ind = 0;   // the stored null indicator (0 present, 1 null, other invalid)
    std::uint32_t data_off = 0;  // offset of the value bytes
    std::uint32_t data_len = 0;  // value bytes: a fixed part's size, a variable part's length byte
    std::uint32_t total = 0;     // bytes of the whole key value (length byte and indicator included)
};

// Where reading a key value stopped: at nothing, at a part that is no key
// type, or at the first piece that lies (partly) beyond the bytes given.
enum class key_stop : std::uint8_t { none, not_key_type, length_byte, null_indicator, value };

// Reads the key value of a part of shape `s` at `off` of `rec`, piece by
// piece; every piece read before a stop is in `out`.
inline key_stop decode_key_part(const key_part_shape& s, cbytes rec, std::uint32_t off, key_value& out) {
    const std::size_t limit = rec.size();
    std::size_t pos = off;
    out.null = false;
    out.null_ind = 0;
    out.data_off = off;
    out.total = 0;
    if (s.kind == key_part_shape::fixed) {
        out.data_len = std::uint32_t(s.length);
    } else {
        out.data_len = 0;
        if (s.kind != key_part_shape::variable) return key_stop::not_key_type;
        if (pos >= limit) return key_stop::length_byte;
        out.data_len = rec[pos++];
    }
    if (s.nullable) {
        if (pos >= limit) return key_stop::null_indicator;
        out.null_ind = rec[pos++];
        out.null = out.null_ind != 0;
    }
    out.data_off = std::uint32_t(pos);
    out.total = std::uint32_t(pos - off) + out.data_len;
    // Two numbers below 2^32: their sum does not wrap.
    return std::uint64_t(pos) + out.data_len <= limit ? key_stop::none : key_stop::value;
}

// The offset just past the key value of shape `s` at `off` of `rec` when
// the value is sound: it lies whole in `rec`, its null indicator is 0 or 1
// and its length byte no more than the part's length; 0 otherwise, and the
// caller reads it with `decode_key_part` to tell why. The same layout as
// `decode_key_part`, without filling a `key_value`, for loops over every
// key record of an index.
inline std::uint32_t sound_key_value_end(const key_part_shape& s, cbytes rec, std::uint32_t off) {
    // A page's bytes: every offset and length below fits 32 bits without wrapping.
    const std::uint64_t limit = rec.size();
    std::uint64_t pos = off;
    std::uint64_t len;
    if (s.kind == key_part_shape::fixed) {
        len = std::uint32_t(s.length);
    } else if (s.kind == key_part_shape::variable) {
        if (pos >= limit) return 0;
        len = rec[pos++];
        if (std::int32_t(len) > s.length) return 0;
    } else {
        return 0;
    }
    if (s.nullable) {
        if (pos >= limit || rec[pos] > 1) return 0;
        ++pos;
    }
    pos += len;
    return pos <= limit ? std::uint32_t(pos) : 0;
}

// Reads the key value of part `kp`; false when it is not a key type or
// reaches past `rec`.
inline bool decode_key_value(const col_desc& kp, cbytes rec, std::uint32_t off, key_value& out) {
    return decode_key_part(key_part_shape_of(kp), rec, off, out) == key_stop::none;
}

// Reads the key values of a key record one part after the other, never
// past the bytes it is given.
class key_cursor {
public:
    // `rec`: the bytes the key values must lie in; `pos`: the first of them.
    key_cursor(cbytes rec, std::uint32_t pos) : rec_(rec), pos_(pos) {}

    // Reads the next key value; steps past it when it was read whole.
    key_stop next(const key_part_shape& s, key_value& out) {
        const key_stop stop = decode_key_part(s, rec_, pos_, out);
        if (stop == key_stop::none) pos_ += out.total;
        return stop;
    }
    key_stop next(const col_desc& kp, key_value& out) { return next(key_part_shape_of(kp), out); }

    // Steps over the values of `parts`; false at the first that cannot be read.
    bool skip(std::span<const SQLI_KEYPART> parts) {
        key_value kv;
        for (const SQLI_KEYPART& p : parts)
            if (next(p.keyp, kv) != key_stop::none) return false;
        return true;
    }

    // The offset of the next key value (after the last, the record's data).
    std::uint32_t pos() const { return pos_; }

private:
    cbytes rec_;
    std::uint32_t pos_;
};

// --- building ---------------------------------------------------------------

// A column value as a row stores it: for a fixed-size type its bytes in the
// fixed area (without the null indicator), for a variable type its value
// bytes. The bytes of a null value are not looked at.
struct column_value {
    bool null = false;
    cbytes bytes;
};

// What a built key value holds of its column value. A later comparison of a
// key value with its row compares `held` bytes: a key that holds a prefix
// says nothing of the bytes after it.
struct key_encoding {
    bool ok = false;         // false: nothing was appended (see `encode_key_value`)
    std::uint32_t held = 0;  // bytes of the column value the key holds (0 for null)
    bool prefix = false;     // a variable value longer than 255 bytes: the key holds its first 255
};

// Appends the key value of a part of shape `s` for column value `v`, as a
// key record stores it. Refused (nothing appended): a part that is not a key
// type, a null value of a part that is not nullable, fixed bytes of another
// size than the part's. A variable value is taken as the row holds it, even
// beyond its part's length (the key then shows what the row holds).
inline key_encoding encode_key_value(const key_part_shape& s, const column_value& v, std::vector<std::uint8_t>& out) {
    key_encoding e;
    if (s.kind == key_part_shape::not_key || (v.null && !s.nullable)) return e;
    if (s.kind == key_part_shape::fixed && !v.null && v.bytes.size() != std::size_t(s.length)) return e;
    e.ok = true;
    if (s.kind == key_part_shape::variable) {
        if (!v.null) {
            e.held = std::uint32_t(std::min<std::size_t>(v.bytes.size(), key_value_max_bytes));
            e.prefix = v.bytes.size() > key_value_max_bytes;
        }
        out.push_back(std::uint8_t(e.held));
        if (s.nullable) out.push_back(v.null ? 1 : 0);
    } else {
        if (s.nullable) out.push_back(v.null ? 1 : 0);
        if (v.null) {
            out.insert(out.end(), std::size_t(s.length), 0);
            return e;
        }
        e.held = std::uint32_t(s.length);
    }
    out.insert(out.end(), v.bytes.begin(), v.bytes.begin() + std::ptrdiff_t(e.held));
    return e;
}
inline key_encoding encode_key_value(const col_desc& kp, const column_value& v, std::vector<std::uint8_t>& out) {
    return encode_key_value(key_part_shape_of(kp), v, out);
}

// Appends the key values of `parts` for `values` (one for each part, in
// order): the bytes of a key record between its length and its data. False
// when a value cannot be encoded or the counts differ; `out` then holds the
// values before it.
inline bool encode_key(std::span<const SQLI_KEYPART> parts, std::span<const column_value> values,
                       std::vector<std::uint8_t>& out) {
    if (parts.size() != values.size()) return false;
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (!encode_key_value(parts[i].keyp, values[i], out).ok) return false;
    return true;
}

}  // namespace vek
