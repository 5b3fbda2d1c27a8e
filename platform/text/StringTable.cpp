/*
 * Looks texts up by binary search in a copy of the entries sorted once at construction. Each
 * public lookup goes through find, which tries exact with one language after another.
 */
#include "platform/text/StringTable.h"

#include "platform/text/Utf.h"

#include <algorithm>
#include <tuple>

namespace kv::text {

namespace {

bool keyLess(const StringEntry& a, const StringEntry& b)
{
    return std::tie(a.lcid, a.id) < std::tie(b.lcid, b.id);
}

}  // namespace

StringTable::StringTable(std::span<const StringEntry> entries) : sorted_(entries.begin(), entries.end())
{
    // Stable, so equal keys keep their listed order and lower_bound meets the first listed one.
    std::stable_sort(sorted_.begin(), sorted_.end(), keyLess);
}

std::optional<std::string_view> StringTable::exact(std::uint32_t id, Lcid lcid) const
{
    const StringEntry key{id, lcid, {}};
    const auto it = std::lower_bound(sorted_.begin(), sorted_.end(), key, keyLess);
    // lower_bound gives the first entry not less than the key, which may belong to another id or
    // language.
    if (it == sorted_.end() || it->id != id || it->lcid != lcid)
        return std::nullopt;
    return it->text;
}

std::optional<std::string_view> StringTable::find(std::uint32_t id, Lcid lcid) const
{
    // For 3082 the order is 3082, 1034, 1033; a candidate that repeats costs only another search.
    for (const Lcid candidate : {lcid, defaultSublanguage(lcid), kLcidEnglishUs})
        if (auto text = exact(id, candidate))
            return text;
    return std::nullopt;
}

std::string StringTable::load(std::uint32_t id) const
{
    return std::string(find(id, currentLcid()).value_or(std::string_view{}));
}

std::u16string StringTable::loadUtf16(std::uint32_t id) const
{
    return utf8ToUtf16(find(id, currentLcid()).value_or(std::string_view{}));
}

}  // namespace kv::text
