// String tables compiled into a component: numbered texts in several languages, loaded in
// the language of the calling thread's locale, as LoadString does from a module's resources.
//
//     constexpr kv::text::StringEntry kEntries[] = {
//         {914, 1033, "Unable to open file."},
//         {914, 1031, "Datei kann nicht geöffnet werden."},
//     };
//     const kv::text::StringTable kStrings(kEntries);
//     std::string text = kStrings.load(914);
//
// Texts are UTF-8. The table keeps a sorted copy of the entries (pointers into the
// component's static texts), so a lookup is a binary search.
#pragma once

#include "platform/text/Lcid.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::text {

struct StringEntry {
    std::uint32_t id;
    Lcid lcid;
    std::string_view text;
};

class StringTable {
public:
    // When an (id, lcid) pair is listed twice, the first entry counts.
    explicit StringTable(std::span<const StringEntry> entries);

    // The text of id in lcid; else in lcid's primary language with the default sublanguage
    // (3082 -> 1034); else in 1033. nullopt when the id is in none of them.
    std::optional<std::string_view> find(std::uint32_t id, Lcid lcid) const;

    // In the calling thread's locale; empty when the id is absent.
    std::string load(std::uint32_t id) const;
    std::u16string loadUtf16(std::uint32_t id) const;

private:
    std::optional<std::string_view> exact(std::uint32_t id, Lcid lcid) const;

    std::vector<StringEntry> sorted_;
};

}  // namespace kv::text
