/*
 * Upper-cases, compares and matches text without regard to case, in UTF-8 and UTF-16. Both
 * encodings rest on upperNoCase for a single char16_t, so they fold the same characters: ASCII by
 * arithmetic, the rest up to U+FFFF by ICU. UTF-8 is decoded, mapped and encoded again one
 * character at a time, and bytes that do not decode are carried over unchanged. Nothing here keeps
 * state.
 */
#include "platform/text/NoCase.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace kv::text {

namespace {

char asciiUpper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The code point of the valid UTF-8 sequence at the start of `s` and its length in bytes;
// length 0 when the bytes there are not one (overlong, surrogate, beyond U+10FFFF, cut).
std::pair<char32_t, std::size_t> decode(std::string_view s)
{
    // Reads bytes as unsigned, as char may be signed. b(0) requires a non-empty `s`, which the
    // caller's loop ensures.
    const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t lead = b(0);
    std::size_t length = 0;
    char32_t c = 0, min = 0;
    if (lead < 0x80)
        return {lead, 1};
    // C0 and C1 could only begin overlong forms, and F5 and up lie beyond U+10FFFF, so they keep
    // length 0. E2 82 AC starts with c = 2 and grows to 0x82, then 0x20AC.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, c = lead & 0x1F, min = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, c = lead & 0x0F, min = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, c = lead & 0x07, min = 0x10000;
    if (length == 0 || s.size() < length)
        return {0, 0};
    for (std::size_t i = 1; i < length; ++i) {
        if ((b(i) & 0xC0) != 0x80)
            return {0, 0};
        c = c << 6 | (b(i) & 0x3F);
    }
    // `min` catches overlong forms that the lead byte does not reveal: E0 80 80 decodes to 0,
    // below 0x800.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return {0, 0};
    return {c, length};
}

void encode(char32_t c, std::string& out)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | c >> 6));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | c >> 12));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | c >> 18));
        out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

char32_t upperCodePoint(char32_t c)
{
    // Characters above U+FFFF stay as they are, since the cast would drop their high bits. This
    // agrees with the UTF-16 side, which leaves surrogates alone.
    return c > 0xFFFF ? c : upperNoCase(static_cast<char16_t>(c));
}

template <class Ch>
bool isAscii(std::basic_string_view<Ch> s)
{
    // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and
    // pass as ASCII.
    return std::ranges::all_of(s, [](Ch c) { return static_cast<std::make_unsigned_t<Ch>>(c) < 0x80; });
}

}  // namespace

char16_t upperNoCase(char16_t c)
{
    if (c < 0x80)
        return static_cast<char16_t>(asciiUpper(static_cast<char>(c)));
    if (c >= 0xD800 && c <= 0xDFFF)
        return c;
    // ICU's simple case mapping: fixed tables, independent of any locale.
    const UChar32 upper = u_toupper(c);
    // A non-ASCII character never folds to an ASCII one: the dotless "ı" (U+0131) maps to "I" in
    // ICU but is kept, so it does not equal "i".
    return upper < 0x80 || upper > 0xFFFF ? c : static_cast<char16_t>(upper);
}

std::string upperNoCase(std::string_view utf8)
{
    std::string out;
    // Only an estimate, as the mapping can change the byte count: U+0250 takes two bytes, its
    // capital U+2C6F three.
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        const auto [c, length] = decode(utf8);
        // Passes on a single byte and tries again at the next, so a damaged sequence does not
        // swallow the valid text after it.
        if (length == 0) {
            out.push_back(utf8.front());
            utf8.remove_prefix(1);
        } else {
            encode(upperCodePoint(c), out);
            utf8.remove_prefix(length);
        }
    }
    return out;
}

std::u16string upperNoCase(std::u16string_view utf16)
{
    std::u16string out(utf16);
    for (char16_t& c : out)
        c = upperNoCase(c);
    return out;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    // Avoids building two strings; the general path below gives the same answer for ASCII.
    if (isAscii(a) && isAscii(b))
        return std::ranges::equal(a, b, [](char x, char y) { return asciiUpper(x) == asciiUpper(y); });
    return upperNoCase(a) == upperNoCase(b);
}

bool equalsNoCase(std::u16string_view a, std::u16string_view b)
{
    // Names are mostly ASCII and compared against tables: keep that case out of the tables.
    return std::ranges::equal(a, b, [](char16_t x, char16_t y) {
        if (x == y)
            return true;
        if (x < 0x80 && y < 0x80)
            return asciiUpper(static_cast<char>(x)) == asciiUpper(static_cast<char>(y));
        return upperNoCase(x) == upperNoCase(y);
    });
}

int compareNoCase(std::string_view a, std::string_view b)
{
    // Byte order of UTF-8 is code point order.
    const int order = upperNoCase(a).compare(upperNoCase(b));
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

// Orders by UTF-16 code unit. Surrogates sort below U+E000 to U+FFFF, so for characters above
// U+FFFF the order can differ from the UTF-8 overload's.
int compareNoCase(std::u16string_view a, std::u16string_view b)
{
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const char16_t x = upperNoCase(a[i]), y = upperNoCase(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    // One text is a prefix of the other here, and the shorter sorts first.
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

bool endsWithNoCase(std::string_view text, std::string_view suffix)
{
    // Both sides are mapped before matching because byte lengths may change. An empty suffix
    // matches any text.
    return upperNoCase(text).ends_with(upperNoCase(suffix));
}

}  // namespace kv::text
