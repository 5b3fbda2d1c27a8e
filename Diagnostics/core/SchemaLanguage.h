// The language of display-schema texts: the xml:lang tag that a caller's LCID asks for,
// and how an xml:lang value is matched against it.
#pragma once

#include <cstdint>
#include <string_view>

namespace kv::diagnostics {

// The tag for `lcid`; "en-us" for every LCID outside the table, 0 included.
std::string_view LcidToXmlLang(std::uint32_t lcid);

// Whether `lang` matches `tag`: for "en" (any case) every value that holds "en" (lower
// case), otherwise equality without case.
bool xmlLangMatches(std::string_view lang, std::string_view tag);

// Whether `lang` may stand in as English: it holds "en" (lower case).
bool isEnglishFallback(std::string_view lang);

}  // namespace kv::diagnostics
