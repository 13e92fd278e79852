// SPDX-License-Identifier: Apache-2.0
#include "dumpdtoa.hpp"

#include <cstdio>
#include <cstring>

namespace vek {

void dtoa(const std::uint8_t* decptr, char* asciiptr, std::int16_t prec, std::int16_t scal) {
    static constexpr char digit_chars[] = "0123456789ABCDEF";
    if (prec < 0) prec = 0;
    const int sign = decptr[(prec + 2) / 2 - 1] & 0x0F;
    char* out = asciiptr;
    *out++ = (sign == 0xB || sign == 0xD) ? '-' : (sign >= 0xA ? '+' : '*');

    // The point goes at position prec - scal + 1; a scale outside 0..prec puts it last.
    const int point = (scal >= 0 && scal <= prec) ? prec - scal + 1 : prec + 1;
    int nibble = 0;
    for (int pos = 1; pos <= prec + 1; ++pos) {
        if (pos == point) {
            *out++ = '.';
            continue;
        }
        const std::uint8_t b = decptr[nibble / 2];
        *out++ = digit_chars[(nibble % 2 == 0) ? (b >> 4) : (b & 0x0F)];
        ++nibble;
    }
    *out = '\0';
}

std::size_t format_le(double v, char* out, std::size_t cap) {
    char tmp[64];
    int n = std::snprintf(tmp, sizeof tmp, "%.6e", v);
    if (n < 0) n = 0;
    std::size_t len = std::size_t(n);
    // Widen a two-digit exponent to three digits: e+03 -> e+003.
    char* e = std::strchr(tmp, 'e');
    if (e && (e[1] == '+' || e[1] == '-')) {
        std::size_t digits = std::strlen(e + 2);
        if (digits < 3) {
            std::size_t pad = 3 - digits;
            std::memmove(e + 2 + pad, e + 2, digits + 1);
            std::memset(e + 2, '0', pad);
            len += pad;
        }
    }
    if (cap == 0) return 0;
    if (len >= cap) len = cap - 1;
    std::memcpy(out, tmp, len);
    out[len] = '\0';
    return len;
}

}  // namespace vek
