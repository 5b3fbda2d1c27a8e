/*
 * Turns zero-terminated text into a 32-bit integer, with the same rules for char and char16_t. One
 * template scans the text into a sign and a 64-bit magnitude; two thin templates on top of it
 * narrow that to an unsigned or a signed result, saturating and setting ERANGE. The public
 * functions only choose the instantiation. errno is written on failure alone, so a caller clears
 * it first to tell a saturated value from one that was really read.
 */
#include "platform/text/Number.h"

#include <cerrno>

namespace kv::text {

namespace {

struct Parsed {
    std::uint64_t magnitude = 0;  // at most 0xFFFFFFFF + 1, see `overflow`
    bool negative = false;
    bool overflow = false;        // the magnitude exceeded 0xFFFFFFFF
};

template <class Ch>
bool isSpace(Ch c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

template <class Ch>
int digitValue(Ch c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    // Above the largest base, 36, so the digit loop stops here for the terminating zero as for any
    // other character.
    return 99;
}

template <class Ch>
Parsed parse(const Ch* s, const Ch** end, int base)
{
    Parsed result;
    if (end)
        *end = s;
    if (!s)
        return result;
    if (base < 0 || base == 1 || base > 36) {
        errno = EINVAL;
        return result;
    }
    const Ch* p = s;
    while (isSpace(*p))
        ++p;
    if (*p == '+' || *p == '-')
        result.negative = *p++ == '-';
    // The && chain stops at the first mismatch, so p[2] is read only after an "x" and never beyond
    // the terminator.
    if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digitValue(p[2]) < 16) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        base = p[0] == '0' ? 8 : 10;
    }
    const Ch* first = p;
    for (int d; (d = digitValue(*p)) < base; ++p) {
        // After an overflow the digits are still consumed, so that *end lands behind the whole
        // number, but no longer added, so the 64-bit magnitude cannot wrap.
        if (!result.overflow) {
            result.magnitude = result.magnitude * base + d;
            result.overflow = result.magnitude > 0xFFFFFFFFu;
        }
    }
    // A fresh result drops a sign already read, and *end still points at s, before any white space
    // skipped.
    if (p == first)
        return Parsed{};
    if (end)
        *end = p;
    return result;
}

template <class Ch>
std::uint32_t toUl32(const Ch* s, const Ch** end, int base)
{
    const Parsed v = parse(s, end, base);
    if (v.overflow) {
        errno = ERANGE;
        return 0xFFFFFFFFu;
    }
    const auto magnitude = static_cast<std::uint32_t>(v.magnitude);
    return v.negative ? 0u - magnitude : magnitude;
}

template <class Ch>
std::int32_t toL32(const Ch* s, const Ch** end, int base)
{
    const Parsed v = parse(s, end, base);
    const std::uint64_t limit = v.negative ? 0x80000000u : 0x7FFFFFFFu;
    if (v.overflow || v.magnitude > limit) {
        errno = ERANGE;
        return v.negative ? INT32_MIN : INT32_MAX;
    }
    // Negated in 64 bits, because 0x80000000 has no positive int32_t: "-2147483648" passes through
    // here as 2147483648.
    const auto magnitude = static_cast<std::int64_t>(v.magnitude);
    return static_cast<std::int32_t>(v.negative ? -magnitude : magnitude);
}

}  // namespace

std::uint32_t strToUl32(const char* s, const char** end, int base) { return toUl32(s, end, base); }
std::int32_t strToL32(const char* s, const char** end, int base) { return toL32(s, end, base); }
std::uint32_t strToUl32(const char16_t* s, const char16_t** end, int base) { return toUl32(s, end, base); }
std::int32_t strToL32(const char16_t* s, const char16_t** end, int base) { return toL32(s, end, base); }

}  // namespace kv::text
