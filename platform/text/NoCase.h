// Names compared without case: registry keys and values, profile sections and keys, file
// names, switches and keywords. One rule for all of them, the same in every process locale:
// each character stands for its Unicode simple upper case, as the registry compares names.
// A character outside the BMP, or one whose upper case lies outside it, stands for itself
// (names compare in UTF-16 units). A non-ASCII letter never folds onto an ASCII one (U+0131
// dotless i and U+017F long s stay), so no foreign letter can pass for an ASCII name.
// Bytes that are not valid UTF-8 stand for themselves and match only themselves.
#pragma once

#include <string>
#include <string_view>

namespace kv::text {

// The upper case of one UTF-16 unit under the rule above (a surrogate stays as it is).
char16_t upperNoCase(char16_t c);

// The text with every character replaced by its upper case (invalid UTF-8 bytes kept).
std::string upperNoCase(std::string_view utf8);
std::u16string upperNoCase(std::u16string_view utf16);

bool equalsNoCase(std::string_view a, std::string_view b);
bool equalsNoCase(std::u16string_view a, std::u16string_view b);

// <0, 0 or >0 as the upper-cased texts compare (UTF-8 by code point, UTF-16 by unit).
int compareNoCase(std::string_view a, std::string_view b);
int compareNoCase(std::u16string_view a, std::u16string_view b);

bool endsWithNoCase(std::string_view text, std::string_view suffix);

}  // namespace kv::text
