// The ten base fields of every message, by column index, and the viewer's texts that name
// them.
#pragma once

#include "common/language/LanguageResource.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace kv::viewer {

struct BaseField {
    std::string_view schemaName;
    std::uint32_t headerTextId;
    bool visibleByDefault;
    int defaultWidth;
};

inline constexpr std::size_t kBaseFieldCount = 10;
// The report shows extended field k in the column at kBaseFieldCount + k.
inline constexpr std::array<BaseField, kBaseFieldCount> kBaseFields{{
    {"severity", 102, true, 110},
    {"audience", 101, true, 110},
    {"chain", 103, true, 110},
    {"datetime", 104, true, 110},
    {"location", 105, true, 110},
    {"provider", 106, true, 110},
    {"username", 107, true, 110},
    {"verbosity", 108, false, 110},
    {"msgtext", 123, false, 110},
    {"userdescription", 133, true, 110},
}};

// The viewer library's texts by number: from its language library ("ObDiagnosticsViewer")
// once the library's application object has loaded one, else the built-in English texts.
kv::language::ResourceModule& viewerStrings();

// The header text of base field `index` (below kBaseFieldCount).
std::u16string baseFieldHeader(std::size_t index);

}  // namespace kv::viewer
