// Value bytes as Windows stores them: UTF-16LE strings with a terminating NUL, lists of
// them with a final NUL, DWORDs little-endian. Internal to the library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv::registry::detail {

// All UTF-16 units of the data (an odd last byte is dropped), and back without a NUL.
std::u16string unitsOf(const std::vector<std::uint8_t>& data);
std::vector<std::uint8_t> bytesOf(std::u16string_view units);

std::vector<std::uint8_t> stringData(std::u16string_view text);
std::u16string stringFromData(const std::vector<std::uint8_t>& data);  // up to the first NUL

std::vector<std::uint8_t> multiStringData(const std::vector<std::u16string>& strings);
std::vector<std::u16string> multiStringFromData(const std::vector<std::uint8_t>& data);

std::vector<std::uint8_t> dwordData(std::uint32_t value);

}  // namespace kv::registry::detail
