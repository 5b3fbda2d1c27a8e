// Locale identifiers (LCIDs) as the components know them from Windows: the calling thread's
// locale, the user's default taken from the POSIX locale, and a table of the platform's
// language names (LOCALE_SABBREVLANGNAME, LOCALE_SISO639LANGNAME) for the common locales.
#pragma once

#include <cstdint>
#include <string_view>

namespace kv::text {

using Lcid = std::uint32_t;

inline constexpr Lcid kLcidEnglishUs = 1033;

// The LCID's primary language with the default sublanguage: (lcid AND 0x3FF) OR 0x400.
// 3082 (Spanish, modern sort) gives 1034, 2057 (English, UK) gives 1033.
constexpr Lcid defaultSublanguage(Lcid lcid) { return (lcid & 0x3FF) | 0x400; }

// The calling thread's locale, which chooses the language of loaded texts. A thread starts
// with the user's default LCID.
Lcid currentLcid();
void setCurrentLcid(Lcid lcid);

// The user's default LCID: the first non-empty of LC_ALL, LC_MESSAGES and LANG, mapped by
// lcidFromLocaleName.
Lcid userDefaultLcid();

// "de_DE.UTF-8" -> 1031, "en_GB" -> 2057, "de" or "de_XX" -> 1031 (the language's default
// sublanguage); "C", "POSIX", an empty name or an unknown language -> 1033.
Lcid lcidFromLocaleName(std::string_view name);

// LOCALE_SABBREVLANGNAME: the ISO 639 two-letter code with a third letter for the
// sublanguage, as Windows names them ("ENU", "ENG", "DEU", "DES", "ESP", "ESN", "PTB",
// "CHS"...; a few keep older codes such as "PLK", "CSY", "TRK"). Empty for an LCID that is
// not in the table: the letter of a sublanguage is not derivable, so callers that want one
// name per language ask for defaultSublanguage(lcid), which every listed language has.
std::string_view abbrevLanguageName(Lcid lcid);

// LOCALE_SISO639LANGNAME ("de", "en", "nb"...). An unlisted sublanguage gives its primary
// language's name; an unknown language gives an empty text.
std::string_view isoLanguageName(Lcid lcid);

}  // namespace kv::text
