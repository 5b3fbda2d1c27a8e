// Reading the drivers' own keys from an update script (an INI file; section and key
// names without case). A value is read as text of up to 255 characters; the drivers
// convert it by one of three rules:
// - whole number: base prefixes (decimal, 0x hexadecimal, leading 0 octal) and the entire
//   text must convert, else the default;
// - number: the leading number with base prefixes, whatever follows (default text when
//   the key is missing);
// - integer: the leading decimal number, as GetPrivateProfileInt reads it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kv::drivers {

inline constexpr std::size_t kScriptValueMax = 255;

std::optional<std::string> readScriptText(const std::filesystem::path& script, std::string_view section,
                                          std::string_view key);

// The whole-number rule on a text.
std::optional<std::uint32_t> wholeNumber(std::string_view text);

std::uint32_t readWholeNumber(const std::filesystem::path& script, std::string_view section, std::string_view key,
                              std::uint32_t defaultValue);
std::uint32_t readNumber(const std::filesystem::path& script, std::string_view section, std::string_view key,
                         std::string_view defaultText);
std::int32_t readInteger(const std::filesystem::path& script, std::string_view section, std::string_view key,
                         std::int32_t defaultValue);

}  // namespace kv::drivers
