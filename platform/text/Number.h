// strtoul/strtol as the 32-bit Windows C library has them (long is 32 bits there): the
// components read script numbers and catalog values with these, and a value that does not
// fit must saturate at 32 bits, not at 64.
#pragma once

#include <cstdint>

namespace kv::text {

// Leading white space, an optional sign, then digits in `base` (2 to 36). Base 0 reads
// "0x"/"0X" followed by a hex digit as hexadecimal, another leading "0" as octal, anything
// else as decimal; "0x" without a hex digit reads as the number 0 ending before the "x".
// *end (when end is given) points after the last digit read, or at s when there is none,
// so the caller sees trailing characters. An invalid base reads nothing and sets errno to
// EINVAL.
//
// strToUl32: a magnitude above 0xFFFFFFFF gives 0xFFFFFFFF and errno ERANGE; otherwise a
// "-" negates in 32 bits, as C does ("-1" -> 0xFFFFFFFF).
// strToL32: results outside the 32-bit range give INT32_MAX or INT32_MIN and errno ERANGE.
std::uint32_t strToUl32(const char* s, const char** end, int base);
std::int32_t strToL32(const char* s, const char** end, int base);
std::uint32_t strToUl32(const char16_t* s, const char16_t** end, int base);
std::int32_t strToL32(const char16_t* s, const char16_t** end, int base);

}  // namespace kv::text
