// SPDX-License-Identifier: Apache-2.0
// Little-endian byte access and bound checks over page images.
//
// Every number read from a file is untrusted: callers check a range with
// `fits` before they touch it. The forms over a span (`load_u16(b, off)`,
// `store_u32(b, off, v)`, `load<T>`, `store<T>`) refuse (abort) a range that
// does not fit rather than read or write past the buffer. The forms over a
// bare pointer check nothing: they are for bytes whose bound the caller has
// already checked, or that lie inside a structure of known size.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <type_traits>

namespace vek {

static_assert(std::endian::native == std::endian::little,
              "the on-disk structures are little-endian and are copied as they lie");

using bytes = std::span<std::uint8_t>;
using cbytes = std::span<const std::uint8_t>;

// True when [off, off + len) lies inside [0, limit).
constexpr bool fits(std::uint64_t off, std::uint64_t len, std::uint64_t limit) {
    return off <= limit && len <= limit - off;
}

// Unchecked: read or write the bytes at `p` whatever lies there. The caller
// has checked that they lie inside the buffer.
inline std::uint16_t load_u16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
inline std::uint32_t load_u32(const std::uint8_t* p) {
    return load_u16(p) | std::uint32_t(load_u16(p + 2)) << 16;
}
inline std::uint64_t load_u64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);  // the host is little-endian (asserted above)
    return v;
}
inline std::int16_t load_i16(const std::uint8_t* p) { return std::int16_t(load_u16(p)); }
inline std::int32_t load_i32(const std::uint8_t* p) { return std::int32_t(load_u32(p)); }
inline void store_u16(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
inline void store_u32(std::uint8_t* p, std::uint32_t v) {
    store_u16(p, std::uint16_t(v));
    store_u16(p + 2, std::uint16_t(v >> 16));
}

// Checked: the same over a span, refusing a range outside it.
inline std::uint16_t load_u16(cbytes b, std::size_t off) {
    if (!fits(off, 2, b.size())) std::abort();
    return load_u16(b.data() + off);
}
inline std::uint32_t load_u32(cbytes b, std::size_t off) {
    if (!fits(off, 4, b.size())) std::abort();
    return load_u32(b.data() + off);
}
inline void store_u16(bytes b, std::size_t off, std::uint16_t v) {
    if (!fits(off, 2, b.size())) std::abort();
    store_u16(b.data() + off, v);
}
inline void store_u32(bytes b, std::size_t off, std::uint32_t v) {
    if (!fits(off, 4, b.size())) std::abort();
    store_u32(b.data() + off, v);
}

// Copies a packed on-disk structure out of / into a byte range.
template <class T>
T load(cbytes b, std::size_t off) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (!fits(off, sizeof(T), b.size())) std::abort();
    T v;
    std::memcpy(&v, b.data() + off, sizeof(T));
    return v;
}
template <class T>
void store(bytes b, std::size_t off, const T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (!fits(off, sizeof(T), b.size())) std::abort();
    std::memcpy(b.data() + off, &v, sizeof(T));
}

}  // namespace vek
