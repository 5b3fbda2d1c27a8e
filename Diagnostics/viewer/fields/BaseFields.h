// The ten base fields of every message, by column index, and the viewer's texts that name
// them.
#pragma once

#include "Diagnostics/viewer/document/ViewerStrings.h"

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
    {"severity", kv::diagnostics::viewer::kIdsHeaderSeverity, true, 110},
    {"audience", kv::diagnostics::viewer::kIdsHeaderAudience, true, 110},
    {"chain", kv::diagnostics::viewer::kIdsHeaderChain, true, 110},
    {"datetime", kv::diagnostics::viewer::kIdsHeaderTime, true, 110},
    {"location", kv::diagnostics::viewer::kIdsHeaderLocation, true, 110},
    {"provider", kv::diagnostics::viewer::kIdsHeaderProvider, true, 110},
    {"username", kv::diagnostics::viewer::kIdsHeaderUser, true, 110},
    {"verbosity", kv::diagnostics::viewer::kIdsHeaderVerbosity, false, 110},
    {"msgtext", kv::diagnostics::viewer::kIdsHeaderMessage, false, 110},
    {"userdescription", kv::diagnostics::viewer::kIdsHeaderUserDescription, true, 110},
}};

// The header text of base field `index` (below kBaseFieldCount), from the viewer's texts.
std::u16string baseFieldHeader(std::size_t index);

}  // namespace kv::viewer
