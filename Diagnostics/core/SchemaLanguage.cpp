/*
 * Turns a caller's LCID into the xml:lang tag to look for in a display schema, and tests the
 * xml:lang values found there against that tag. The lookup is a binary search in a constant table,
 * with a fixed tag for LCIDs the table lacks. The match is plain equality without case, except
 * that the tag "en" goes through the wider English test.
 */
#include "Diagnostics/core/SchemaLanguage.h"

#include "platform/text/NoCase.h"

#include <algorithm>
#include <array>
#include <utility>

namespace kv::diagnostics {

namespace {

// Sorted by LCID. The tags are the schemas' own, odd ones ("e", "fr-ba", "zh_tw") included.
constexpr std::array<std::pair<std::uint32_t, std::string_view>, 125> kTags{{
    {9, "en"},         {1025, "ar-sa"},   {1026, "bg"},      {1027, "ca"},      {1028, "zh_tw"},
    {1029, "cs"},      {1030, "da"},      {1031, "de"},      {1032, "e"},       {1033, "en"},
    {1034, "es"},      {1035, "fi"},      {1036, "fr"},      {1037, "he"},      {1038, "hu"},
    {1039, "is"},      {1040, "it"},      {1041, "ja"},      {1042, "ko"},      {1043, "n"},
    {1044, "no"},      {1045, "p"},       {1046, "pt-br"},   {1047, "rm"},      {1048, "ro"},
    {1049, "ru"},      {1050, "hr"},      {1051, "sk"},      {1052, "sq"},      {1053, "sv"},
    {1054, "th"},      {1055, "tr"},      {1056, "ur"},      {1057, "in"},      {1058, "uk"},
    {1059, "be"},      {1060, "s"},       {1061, "et"},      {1062, "lv"},      {1063, "lt"},
    {1065, "fa"},      {1066, "vi"},      {1069, "eu"},      {1070, "sb"},      {1071, "mk"},
    {1072, "sx"},      {1073, "ts"},      {1074, "tn"},      {1075, "ve"},      {1076, "xh"},
    {1077, "zu"},      {1078, "af"},      {1080, "fo"},      {1081, "hi"},      {1082, "mt"},
    {1083, "sz"},      {1084, "gd"},      {1085, "ji"},      {1086, "ms"},      {2049, "ar-iq"},
    {2052, "zh_cn"},   {2055, "de-ch"},   {2057, "en"},      {2058, "es-mx"},   {2060, "fr-ba"},
    {2064, "it-ch"},   {2066, "ko"},      {2067, "nl-be"},   {2068, "no"},      {2070, "pt"},
    {2072, "ro-mo"},   {2073, "ru-mo"},   {2074, "sr"},      {2077, "sv-fi"},   {2108, "gd-ie"},
    {3073, "ar-eg"},   {3076, "zh_hk"},   {3079, "de-at"},   {3081, "en"},      {3082, "es"},
    {3084, "fr-ca"},   {3089, "sr"},      {4097, "ar-ly"},   {4100, "zh_sg"},   {4103, "de-lu"},
    {4105, "en"},      {4106, "es-gt"},   {4108, "fr-ch"},   {5121, "ar-dz"},   {5127, "de-li"},
    {5129, "en"},      {5130, "es-cr"},   {5132, "fr-lu"},   {6145, "ar-ma"},   {6153, "en"},
    {6154, "es-pa"},   {7169, "ar-tn"},   {7177, "en"},      {7178, "es-do"},   {8193, "ar-om"},
    {8201, "en"},      {8202, "es-ve"},   {9217, "ar-ye"},   {9225, "en"},      {9226, "es-co"},
    {10241, "ar-sy"},  {10249, "en"},     {10250, "es-pe"},  {11265, "ar-jo"},  {11273, "en"},
    {11274, "es-ar"},  {12289, "ar-lb"},  {12298, "es-ec"},  {13313, "ar-kw"},  {13322, "es-c"},
    {14337, "ar-ae"},  {14346, "es-uy"},  {15361, "ar-bh"},  {15370, "es-py"},  {16385, "ar-qa"},
    {16394, "es-bo"},  {17418, "es-sv"},  {18442, "es-hn"},  {19466, "es-ni"},  {20490, "es-pr"},
}};

// The binary search below relies on this order; an entry put in the wrong place stops the build
// instead of making lookups miss.
static_assert(std::ranges::is_sorted(kTags, {}, &std::pair<std::uint32_t, std::string_view>::first));

}  // namespace

std::string_view LcidToXmlLang(std::uint32_t lcid)
{
    // This finds the first entry that is not below lcid, which need not be lcid itself: 1064 lands
    // on 1065 ("fa"), fails the equality test and gives "en-us". Above 20490 the result is end(),
    // so that test must come first.
    const auto it = std::ranges::lower_bound(kTags, lcid, {}, &std::pair<std::uint32_t, std::string_view>::first);
    return it != kTags.end() && it->first == lcid ? it->second : "en-us";
}

bool isEnglishFallback(std::string_view lang)
{
    // A substring test with case: "en" and "en-gb" pass, "EN-GB" does not.
    return lang.find("en") != std::string_view::npos;
}

bool xmlLangMatches(std::string_view lang, std::string_view tag)
{
    // LCID 2057 gives "en" and so accepts "en-us" too; LCID 0 gives "en-us", which accepts only
    // that value in any case.
    return kv::text::equalsNoCase(tag, "en") ? isEnglishFallback(lang) : kv::text::equalsNoCase(lang, tag);
}

}  // namespace kv::diagnostics
