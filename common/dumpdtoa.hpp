// SPDX-License-Identifier: Apache-2.0
// Text forms of stored numbers shared by the lost row report and the dump.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vek {

// Packed decimal to text: a sign character, the digits and one decimal point
// placed by the scale, NUL-terminated, `prec` + 3 bytes in all. The field is
// (`prec` + 2) / 2 bytes; exactly `prec` digit nibbles are read from its start.
// A scale outside 0..prec puts the point last; no more than `prec` + 3 bytes
// are ever written, and a negative `prec` counts as 0.
void dtoa(const std::uint8_t* decptr, char* asciiptr, std::int16_t prec, std::int16_t scal);

// The exponent form "%le" with at least three exponent digits, as the reports
// print it: 1.500000e+003. Writes at most `cap` bytes (NUL included); returns
// the text length.
std::size_t format_le(double v, char* out, std::size_t cap);

}  // namespace vek
