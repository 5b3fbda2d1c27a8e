/*
 * Translates between Windows locale identifiers, their language names and POSIX locale names by
 * scanning one constant table in order. The current LCID is held per thread: it starts from the
 * environment through userDefaultLcid and lcidFromLocaleName, and setCurrentLcid changes it for
 * the calling thread alone. Names are returned as views of string literals in the table, so they
 * stay valid for the life of the program.
 */
#include "platform/text/Lcid.h"

#include "platform/text/NoCase.h"

#include <cstdlib>

namespace kv::text {

namespace {

// The LCID is unique, but language and country are not: 1034 and 3082 are both "es" and "ES". The
// earlier row wins a lookup by name, so "es_ES" gives 1034.
struct LocaleRow {
    Lcid lcid;
    std::string_view abbrev;   // LOCALE_SABBREVLANGNAME
    std::string_view iso639;   // LOCALE_SISO639LANGNAME
    std::string_view country;  // ISO 3166, as in POSIX locale names
};

// The default sublanguage of each language comes first, so a language-only match finds it.
constexpr LocaleRow kLocales[] = {
    {1025, "ARA", "ar", "SA"}, {1026, "BGR", "bg", "BG"}, {1027, "CAT", "ca", "ES"},
    {1028, "CHT", "zh", "TW"}, {1029, "CSY", "cs", "CZ"}, {1030, "DAN", "da", "DK"},
    {1031, "DEU", "de", "DE"}, {1032, "ELL", "el", "GR"}, {1033, "ENU", "en", "US"},
    {1034, "ESP", "es", "ES"}, {1035, "FIN", "fi", "FI"}, {1036, "FRA", "fr", "FR"},
    {1037, "HEB", "he", "IL"}, {1038, "HUN", "hu", "HU"}, {1039, "ISL", "is", "IS"},
    {1040, "ITA", "it", "IT"}, {1041, "JPN", "ja", "JP"}, {1042, "KOR", "ko", "KR"},
    {1043, "NLD", "nl", "NL"}, {1044, "NOR", "nb", "NO"}, {1045, "PLK", "pl", "PL"},
    {1046, "PTB", "pt", "BR"}, {1048, "ROM", "ro", "RO"}, {1049, "RUS", "ru", "RU"},
    {1050, "HRV", "hr", "HR"}, {1051, "SKY", "sk", "SK"}, {1053, "SVE", "sv", "SE"},
    {1054, "THA", "th", "TH"}, {1055, "TRK", "tr", "TR"}, {1057, "IND", "id", "ID"},
    {1058, "UKR", "uk", "UA"}, {1060, "SLV", "sl", "SI"}, {1061, "ETI", "et", "EE"},
    {1062, "LVI", "lv", "LV"}, {1063, "LTH", "lt", "LT"}, {1066, "VIT", "vi", "VN"},
    {1069, "EUQ", "eu", "ES"}, {1081, "HIN", "hi", "IN"}, {1086, "MSL", "ms", "MY"},
    // Further sublanguages of the languages above.
    {2052, "CHS", "zh", "CN"}, {2055, "DES", "de", "CH"}, {2057, "ENG", "en", "GB"},
    {2058, "ESM", "es", "MX"}, {2060, "FRB", "fr", "BE"}, {2064, "ITS", "it", "CH"},
    {2067, "NLB", "nl", "BE"}, {2068, "NON", "nn", "NO"}, {2070, "PTG", "pt", "PT"},
    {2077, "SVF", "sv", "FI"}, {3076, "ZHH", "zh", "HK"}, {3079, "DEA", "de", "AT"},
    {3081, "ENA", "en", "AU"}, {3082, "ESN", "es", "ES"}, {3084, "FRC", "fr", "CA"},
    {4100, "ZHI", "zh", "SG"}, {4103, "DEL", "de", "LU"}, {4105, "ENC", "en", "CA"},
    {4106, "ESG", "es", "GT"}, {4108, "FRS", "fr", "CH"}, {5124, "ZHM", "zh", "MO"},
    {5127, "DEC", "de", "LI"}, {5129, "ENZ", "en", "NZ"}, {5130, "ESC", "es", "CR"},
    {5132, "FRL", "fr", "LU"}, {6153, "ENI", "en", "IE"}, {6154, "ESA", "es", "PA"},
    {6156, "FRM", "fr", "MC"}, {7177, "ENS", "en", "ZA"}, {7178, "ESD", "es", "DO"},
    {8201, "ENJ", "en", "JM"}, {8202, "ESV", "es", "VE"}, {9226, "ESO", "es", "CO"},
    {10249, "ENL", "en", "BZ"}, {10250, "ESR", "es", "PE"}, {11273, "ENT", "en", "TT"},
    {11274, "ESS", "es", "AR"}, {12297, "ENW", "en", "ZW"}, {12298, "ESF", "es", "EC"},
    {13321, "ENP", "en", "PH"}, {13322, "ESL", "es", "CL"}, {14346, "ESY", "es", "UY"},
    {15370, "ESZ", "es", "PY"}, {16394, "ESB", "es", "BO"}, {17418, "ESE", "es", "SV"},
    {18442, "ESH", "es", "HN"}, {19466, "ESI", "es", "NI"}, {20490, "ESU", "es", "PR"},
};

const LocaleRow* findRow(Lcid lcid)
{
    for (const LocaleRow& row : kLocales)
        if (row.lcid == lcid)
            return &row;
    return nullptr;
}

// Computed anew for each thread, so a thread does not inherit the locale set by the one that
// started it.
thread_local Lcid t_lcid = userDefaultLcid();

}  // namespace

Lcid currentLcid() { return t_lcid; }

void setCurrentLcid(Lcid lcid) { t_lcid = lcid; }

Lcid userDefaultLcid()
{
    // An empty variable counts as unset. The first non-empty one decides even when its language is
    // unknown: LC_ALL=C with LANG=de_DE gives 1033.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = std::getenv(var); value && *value)
            return lcidFromLocaleName(value);
    return kLcidEnglishUs;
}

Lcid lcidFromLocaleName(std::string_view name)
{
    // language[_territory][.codeset][@modifier]
    name = name.substr(0, name.find_first_of(".@"));
    const size_t underscore = name.find('_');
    const std::string_view language = name.substr(0, underscore);
    // Without an underscore the country must be set to empty explicitly: npos + 1 wraps to 0, and
    // the whole name would be taken as the country.
    const std::string_view country =
        underscore == std::string_view::npos ? std::string_view{} : name.substr(underscore + 1);
    // The language's first row, kept in case no country matches. "de_AT" notes 1031 on the way but
    // returns 3079; "de_XX" runs through the table and falls back to 1031.
    const LocaleRow* languageOnly = nullptr;
    for (const LocaleRow& row : kLocales) {
        if (!equalsNoCase(row.iso639, language))
            continue;
        if (equalsNoCase(row.country, country))
            return row.lcid;
        if (!languageOnly)
            languageOnly = &row;
    }
    return languageOnly ? languageOnly->lcid : kLcidEnglishUs;
}

std::string_view abbrevLanguageName(Lcid lcid)
{
    // There is no fallback to the default sublanguage here, unlike in isoLanguageName, since the
    // third letter would then name the wrong sublanguage.
    const LocaleRow* row = findRow(lcid);
    return row ? row->abbrev : std::string_view{};
}

std::string_view isoLanguageName(Lcid lcid)
{
    const LocaleRow* row = findRow(lcid);
    // 14337 is not listed; its default sublanguage is 1025, which gives "ar".
    if (!row)
        row = findRow(defaultSublanguage(lcid));
    return row ? row->iso639 : std::string_view{};
}

}  // namespace kv::text
