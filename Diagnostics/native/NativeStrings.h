// The event-log adaptor's texts by number, and the message table of its event source.
#pragma once

#include "platform/text/StringTable.h"

#include <cstdint>
#include <string_view>

namespace kv::diagnostics::native {

inline constexpr std::uint32_t kIdsCeLogTitle = 101;        // one "%s": the station
inline constexpr std::uint32_t kIdsDescribeLog = 103;       // one "%s": a computer name
inline constexpr std::uint32_t kIdsPageTitle = 105;
inline constexpr std::uint32_t kIdsAdaptorName = 106;
// The settings page's texts.
inline constexpr std::uint32_t kIdsClearQuestion = 107;     // one "%s": the log name
inline constexpr std::uint32_t kIdsFilterEventLogs = 108;
inline constexpr std::uint32_t kIdsFilterTextFiles = 109;
inline constexpr std::uint32_t kIdsFilterAllFiles = 110;
inline constexpr std::uint32_t kIdsSaveTitle = 111;         // one "%s": the log name
inline constexpr std::uint32_t kIdsPatternEventLogs = 112;
inline constexpr std::uint32_t kIdsPatternTextFiles = 113;
inline constexpr std::uint32_t kIdsPatternAllFiles = 114;
inline constexpr std::uint32_t kIdsBrowseFolderTitle = 115;
inline constexpr std::uint32_t kIdsSizeRounded = 116;
inline constexpr std::uint32_t kIdsSizeTooSmall = 117;
inline constexpr std::uint32_t kIdsSizeTooLarge = 118;
inline constexpr std::uint32_t kIdsDaysTooFew = 119;
inline constexpr std::uint32_t kIdsDaysTooMany = 120;
inline constexpr std::uint32_t kIdsHelpFile = 121;
inline constexpr std::uint32_t kIdsFileChanged = 122;
inline constexpr std::uint32_t kIdsSizeSmaller = 123;
inline constexpr std::uint32_t kIdsAuditHeader = 230;       // one "%s"
inline constexpr std::uint32_t kIdsAuditChange = 231;       // label, old, new
inline constexpr std::uint32_t kIdsAuditCleared = 232;
inline constexpr std::uint32_t kIdsLabelFile = 233;
inline constexpr std::uint32_t kIdsLabelMaxSize = 234;
inline constexpr std::uint32_t kIdsLabelRetention = 235;
inline constexpr std::uint32_t kIdsRetentionAsNeeded = 236;
inline constexpr std::uint32_t kIdsRetentionDays = 237;     // one "%s": the days
inline constexpr std::uint32_t kIdsRetentionNever = 238;
inline constexpr std::uint32_t kIdsAuditSizeChange = 239;   // label, old KB, new KB
inline constexpr std::uint32_t kIdsAuditClearFailed = 240;  // one "%s": the error number
inline constexpr std::uint32_t kIdsClearFailed = 241;       // one "%s": the error number
inline constexpr std::uint32_t kIdsSaveFailed = 242;        // one "%s": the error number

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
