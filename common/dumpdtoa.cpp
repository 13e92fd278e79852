// SPDX-License-Identifier: Apache-2.0
#include "dumpdtoa.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace vek {

namespace {

// The two hexadecimal digits of every byte, high nibble first.
struct nibble_pairs {
    char text[256][2];
    constexpr nibble_pairs() : text{} {
        constexpr char digit_chars[] = "0123456789ABCDEF";
        for (int b = 0; b < 256; ++b) {
            text[b][0] = digit_chars[b >> 4];
            text[b][1] = digit_chars[b & 0x0F];
        }
    }
};
constexpr nibble_pairs pairs;

}  // namespace

void dtoa(const std::uint8_t* decptr, char* asciiptr, std::int16_t prec, std::int16_t scal) {
    if (prec < 0) prec = 0;
    const int sign = decptr[(prec + 2) / 2 - 1] & 0x0F;
    asciiptr[0] = (sign == 0xB || sign == 0xD) ? '-' : (sign >= 0xA ? '+' : '*');

    // The point goes at position prec - scal + 1 of the prec + 1 after the
    // sign; a scale outside 0..prec puts it last.
    const int before = (scal >= 0 && scal <= prec) ? prec - scal : prec;
    // Digit nibble k is the high nibble of byte k / 2 for an even k, else
    // its low nibble; they are copied two at a time. A pair that runs one
    // digit over writes where the point, or the closing NUL, goes next.
    char* const digits = asciiptr + 1;
    for (int k = 0; k < before; k += 2) std::memcpy(digits + k, pairs.text[decptr[k / 2]], 2);
    digits[before] = '.';
    char* rest = digits + before + 1;
    int k = before;
    if (k % 2 == 1 && k < prec) *rest++ = pairs.text[decptr[k / 2]][1], ++k;
    for (; k < prec; k += 2, rest += 2) std::memcpy(rest, pairs.text[decptr[k / 2]], 2);
    asciiptr[prec + 2] = '\0';
}

std::size_t format_le(double v, char* out, std::size_t cap) {
    char tmp[64];
    // With room for the longest text, it is made in place.
    char* const t = cap >= sizeof tmp ? out : tmp;
    std::size_t len = 0;
    char* e = nullptr;  // the exponent's 'e'
    if (std::isfinite(v)) {
        // The text of printf's "%.6e", rounded as printf rounds it, made
        // several times faster: [-]d.dddddde+dd, the exponent of two digits
        // or three.
        len = std::size_t(std::to_chars(t, t + sizeof tmp - 1, v, std::chars_format::scientific, 6).ptr - t);
        e = t + (t[0] == '-' ? 9 : 8);
    } else {
        // Infinities and NaNs, as printf spells them.
        const int n = std::snprintf(t, sizeof tmp, "%.6e", v);
        len = n < 0 ? 0 : std::size_t(n);
    }
    t[len] = '\0';
    // Widen a two-digit exponent to three digits: e+03 -> e+003.
    if (e && (e[1] == '+' || e[1] == '-')) {
        const std::size_t digits = len - std::size_t(e + 2 - t);
        if (digits < 3) {
            const std::size_t pad = 3 - digits;
            std::memmove(e + 2 + pad, e + 2, digits + 1);
            std::memset(e + 2, '0', pad);
            len += pad;
        }
    }
    if (t == out) return len;
    if (cap == 0) return 0;
    if (len >= cap) len = cap - 1;
    std::memcpy(out, tmp, len);
    out[len] = '\0';
    return len;
}

}  // namespace vek
