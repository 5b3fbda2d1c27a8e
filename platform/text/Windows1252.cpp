/*
 * Converts between Windows-1252 bytes and UTF-16 one unit at a time, using a single table for 0x80
 * to 0x9F in both directions.
 */
#include "platform/text/Windows1252.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace kv::text {

namespace {

// Bytes 0x80 to 0x9F; the others are the Latin-1 characters of the same number.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

std::u16string windows1252ToUtf16(std::string_view bytes)
{
    std::u16string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        // Where char is signed, 0x80 would otherwise be negative and miss the range test below.
        const auto b = static_cast<unsigned char>(c);
        out.push_back(b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : char16_t(b));
    }
    return out;
}

bool utf16ToWindows1252(std::u16string_view text, std::string& out)
{
    out.clear();
    out.reserve(text.size());
    for (char16_t c : text) {
        // U+0080 to U+009F must go through the table: U+0081 is found there and becomes 0x81,
        // while U+0080 is absent and fails.
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        const auto at = std::find(kHigh.begin(), kHigh.end(), c);
        if (at == kHigh.end())
            return false;
        // The position gives the byte: U+20AC at index 0 becomes 0x80.
        out.push_back(static_cast<char>(0x80 + std::distance(kHigh.begin(), at)));
    }
    return true;
}

}  // namespace kv::text
