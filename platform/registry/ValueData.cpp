/*
 * Converts registry values between their stored bytes and the types callers use. String
 * conversions go through UTF-16 units: a writer builds the units with their NULs and passes them
 * to bytesOf, and a reader gets them from unitsOf and cuts at NULs. The functions share no state,
 * and the readers accept data that lacks its terminator.
 */
#include "platform/registry/ValueData.h"

#include <algorithm>

namespace kv::registry::detail {

std::u16string unitsOf(const std::vector<std::uint8_t>& data)
{
    std::u16string units(data.size() / 2, u'\0');
    // With an odd size the index 2 * i + 1 still stays in range: three bytes give one unit.
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    return units;
}

std::vector<std::uint8_t> bytesOf(std::u16string_view units)
{
    std::vector<std::uint8_t> data;
    data.reserve(units.size() * 2);
    for (char16_t c : units) {
        data.push_back(static_cast<std::uint8_t>(c & 0xFF));
        data.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return data;
}

std::vector<std::uint8_t> stringData(std::u16string_view text)
{
    std::u16string units(text);
    units.push_back(u'\0');
    return bytesOf(units);
}

std::u16string stringFromData(const std::vector<std::uint8_t>& data)
{
    std::u16string units = unitsOf(data);
    // Without a NUL, find gives npos and substr returns the whole text.
    return units.substr(0, units.find(u'\0'));
}

std::vector<std::uint8_t> multiStringData(const std::vector<std::u16string>& strings)
{
    std::u16string units;
    for (const std::u16string& s : strings) {
        units += s;
        units.push_back(u'\0');
    }
    // An empty list becomes this NUL alone, two zero bytes.
    units.push_back(u'\0');
    return bytesOf(units);
}

std::vector<std::u16string> multiStringFromData(const std::vector<std::uint8_t>& data)
{
    // The list ends at the first empty string or at the end of the data.
    std::vector<std::u16string> strings;
    const std::u16string units = unitsOf(data);
    for (std::size_t start = 0; start < units.size();) {
        // An unterminated last string ends at the data's end; start then becomes size + 1, which
        // ends the loop.
        const std::size_t end = std::min(units.find(u'\0', start), units.size());
        if (end == start)
            break;
        strings.push_back(units.substr(start, end - start));
        start = end + 1;
    }
    return strings;
}

std::vector<std::uint8_t> dwordData(std::uint32_t value)
{
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

}  // namespace kv::registry::detail
