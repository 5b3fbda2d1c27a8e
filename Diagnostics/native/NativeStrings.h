// The event-log adaptor's texts by number, and the message table of its event source.
#pragma once

#include "common/language/LanguageResource.h"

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

// The adaptor's English texts: its built-in table and the English language library
// QVXDiagnosticsNativeEn.DLL.
inline constexpr kv::text::StringEntry kNativeTexts[] = {
    {kIdsCeLogTitle, kv::text::kLcidEnglishUs, "Event Log of %s"},
    {kIdsDescribeLog, kv::text::kLcidEnglishUs, "Event log ObDiag on %s"},
    {kIdsPageTitle, kv::text::kLcidEnglishUs, "Event Log"},
    {kIdsAdaptorName, kv::text::kLcidEnglishUs, "Orbisyn Native Event Log"},
    {kIdsClearQuestion, kv::text::kLcidEnglishUs, "Do you want to save the log %s before clearing it?"},
    {kIdsFilterEventLogs, kv::text::kLcidEnglishUs, "Event Log"},
    {kIdsFilterTextFiles, kv::text::kLcidEnglishUs, "Text Files"},
    {kIdsFilterAllFiles, kv::text::kLcidEnglishUs, "All Files"},
    {kIdsSaveTitle, kv::text::kLcidEnglishUs, "Save %s As"},
    {kIdsPatternEventLogs, kv::text::kLcidEnglishUs, "*.evt"},
    {kIdsPatternTextFiles, kv::text::kLcidEnglishUs, "*.txt"},
    {kIdsPatternAllFiles, kv::text::kLcidEnglishUs, "*"},
    {kIdsBrowseFolderTitle, kv::text::kLcidEnglishUs, "Select the folder of the log file"},
    {kIdsSizeRounded, kv::text::kLcidEnglishUs,
     "The maximum log size must be a multiple of 64 KB. It was rounded to the nearest multiple."},
    {kIdsSizeTooSmall, kv::text::kLcidEnglishUs, "The maximum log size must be at least 64 KB. It was set to 64 KB."},
    {kIdsSizeTooLarge, kv::text::kLcidEnglishUs,
     "The maximum log size must be at most 4194240 KB. It was set to 4194240 KB."},
    {kIdsDaysTooFew, kv::text::kLcidEnglishUs, "Events must be kept for at least 1 day. It was set to 1 day."},
    {kIdsDaysTooMany, kv::text::kLcidEnglishUs, "Events can be kept for at most 365 days. It was set to 365 days."},
    {kIdsHelpFile, kv::text::kLcidEnglishUs, "ObDiag"},
    {kIdsFileChanged, kv::text::kLcidEnglishUs, "The new log file is used once the computer is restarted."},
    {kIdsSizeSmaller, kv::text::kLcidEnglishUs,
     "The new maximum log size is smaller than the current one. It takes effect once the log is cleared."},
    {kIdsAuditHeader, kv::text::kLcidEnglishUs, "Event log settings of %s:"},
    {kIdsAuditChange, kv::text::kLcidEnglishUs, " %s changed from %s to %s."},
    {kIdsAuditCleared, kv::text::kLcidEnglishUs, " The log was cleared."},
    {kIdsLabelFile, kv::text::kLcidEnglishUs, "Log file"},
    {kIdsLabelMaxSize, kv::text::kLcidEnglishUs, "Maximum size"},
    {kIdsLabelRetention, kv::text::kLcidEnglishUs, "Retention"},
    {kIdsRetentionAsNeeded, kv::text::kLcidEnglishUs, "overwrite as needed"},
    {kIdsRetentionDays, kv::text::kLcidEnglishUs, "overwrite events older than %s days"},
    {kIdsRetentionNever, kv::text::kLcidEnglishUs, "never overwrite"},
    {kIdsAuditSizeChange, kv::text::kLcidEnglishUs, " %s changed from %s KB to %s KB."},
    {kIdsAuditClearFailed, kv::text::kLcidEnglishUs, " The log could not be cleared (error %s)."},
    {kIdsClearFailed, kv::text::kLcidEnglishUs, "The log could not be cleared (error %s)."},
    {kIdsSaveFailed, kv::text::kLcidEnglishUs, "The log settings could not be saved (error %s)."},
};

// From the adaptor's language library once the component library has loaded one
// (QVXDiagnosticsNativeModule.cpp), else the built-in texts.
kv::language::ResourceModule& nativeStrings();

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
