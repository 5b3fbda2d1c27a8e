// The event-log adaptor's texts by number, and the message table of its event source.
#pragma once

#include "platform/text/StringTable.h"

#include <cstdint>
#include <string_view>

namespace kv::diagnostics::native {

inline constexpr std::uint32_t kIdsDescribeLog = 103;       // one "%s": a computer name
inline constexpr std::uint32_t kIdsAdaptorName = 106;
inline constexpr std::uint32_t kIdsAuditHeader = 230;       // one "%s"
inline constexpr std::uint32_t kIdsAuditChange = 231;       // label, old, new
inline constexpr std::uint32_t kIdsAuditCleared = 232;
inline constexpr std::uint32_t kIdsLabelFile = 233;
inline constexpr std::uint32_t kIdsLabelMaxSize = 234;
inline constexpr std::uint32_t kIdsLabelRetention = 235;
inline constexpr std::uint32_t kIdsRetentionAsNeeded = 236;
inline constexpr std::uint32_t kIdsRetentionDays = 237;     // one "%s": the days
inline constexpr std::uint32_t kIdsRetentionNever = 238;
inline constexpr std::uint32_t kIdsAuditClearFailed = 239;  // one "%s": the error number

const kv::text::StringTable& nativeStrings();

// printf-style "%s" replaced in order by `args`; other text unchanged.
std::u16string formatPercentS(std::u16string_view format, std::initializer_list<std::u16string_view> args);

// The message table: id and text (each text ends with its line break as stored).
struct MessageEntry {
    std::uint32_t id;
    std::u16string_view text;
};
std::u16string_view messageText(std::uint32_t id);

inline constexpr std::uint32_t kItemEventId = 0x01FF03E9;

}  // namespace kv::diagnostics::native
