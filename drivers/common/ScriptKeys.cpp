/*
 * Reads single values from an update script and converts them to numbers. The two unsigned readers
 * fetch the text through readScriptText, then differ in how they treat trailing characters and
 * defaults; the signed one leaves parsing to the profile function.
 */
#include "drivers/common/ScriptKeys.h"

#include "platform/profile/ProfileFile.h"
#include "platform/text/Number.h"

#include <cerrno>

namespace kv::drivers {

std::optional<std::string> readScriptText(const std::filesystem::path& script, std::string_view section,
                                          std::string_view key)
{
    const std::string s(section), k(key);
    // Room for the longest value plus its nul; longer values are cut to fit.
    char buffer[kScriptValueMax + 1];
    // A sentinel default that no value can hold tells a missing key from an empty one.
    const char* missing = "\x01";
    GetPrivateProfileString(s.c_str(), k.c_str(), missing, buffer, sizeof buffer, script.c_str());
    if (std::string_view(buffer) == missing)
        return std::nullopt;
    return std::string(buffer);
}

std::optional<std::uint32_t> wholeNumber(std::string_view text)
{
    const std::string s(text);
    if (s.empty())
        return std::nullopt;
    const char* end = nullptr;
    errno = 0;
    const std::uint32_t value = text::strToUl32(s.c_str(), &end, 0);
    // Rejects text without a number or with anything left after it: "0x10" gives 16 and "010"
    // gives 8, but "12ab" stops at the a and gives nothing.
    if (end == s.c_str() || *end != '\0')
        return std::nullopt;
    return value;
}

std::uint32_t readWholeNumber(const std::filesystem::path& script, std::string_view section, std::string_view key,
                              std::uint32_t defaultValue)
{
    auto text = readScriptText(script, section, key);
    // A missing key and a malformed value both end in the default.
    auto value = text ? wholeNumber(*text) : std::nullopt;
    return value.value_or(defaultValue);
}

std::uint32_t readNumber(const std::filesystem::path& script, std::string_view section, std::string_view key,
                         std::string_view defaultText)
{
    // The default text passes through the same conversion, so it may carry a base prefix too.
    const std::string text = readScriptText(script, section, key).value_or(std::string(defaultText));
    return text::strToUl32(text.c_str(), nullptr, 0);
}

std::int32_t readInteger(const std::filesystem::path& script, std::string_view section, std::string_view key,
                         std::int32_t defaultValue)
{
    const std::string s(section), k(key);
    // The profile function returns an unsigned value; the cast restores the sign, so a default of
    // -1 comes back as -1.
    return static_cast<std::int32_t>(GetPrivateProfileInt(s.c_str(), k.c_str(), defaultValue, script.c_str()));
}

}  // namespace kv::drivers
