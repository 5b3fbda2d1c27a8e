// The viewer's texts by number.
#pragma once

#include "platform/text/StringTable.h"

#include <cstdint>
#include <string>

namespace kv::diagnostics::viewer {

inline constexpr std::uint32_t kIdsReaderFailed = 135;
inline constexpr std::uint32_t kIdsNoSource = 140;
inline constexpr std::uint32_t kIdsComputersUnreadable = 147;

const kv::text::StringTable& viewerStrings();

inline std::u16string viewerString(std::uint32_t id)
{
    return viewerStrings().loadUtf16(id);
}

}  // namespace kv::diagnostics::viewer
