// The log core's own texts, by number.
#pragma once

#include "platform/text/StringTable.h"

namespace kv::diagnostics {

// %1 the provider, %2 the resource id.
inline constexpr std::uint32_t kIdsNoProviderResources = 101;

const kv::text::StringTable& coreStrings();

}  // namespace kv::diagnostics
