// UTF-16 <-> UTF-8. Wide text in this system is UTF-16 (char16_t); "ANSI" text is UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace kv::text {

// Invalid sequences become U+FFFD; conversion never fails.
std::u16string utf8ToUtf16(std::string_view utf8);
std::string utf16ToUtf8(std::u16string_view utf16);

// The length of the longest prefix of `utf8` of at most `maxBytes` bytes that does not end
// inside a character: where a field has a byte width, text is cut there.
std::size_t utf8CutLength(std::string_view utf8, std::size_t maxBytes);

}  // namespace kv::text
