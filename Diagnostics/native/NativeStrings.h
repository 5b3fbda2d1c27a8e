// The event-log adaptor's texts by number, and the message table of its event source.
#pragma once

#include "common/language/LanguageResource.h"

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

// The adaptor's English texts: its built-in table and the English language library
// QVXDiagnosticsNativeEn.DLL.
inline constexpr kv::text::StringEntry kNativeTexts[] = {
    {kIdsDescribeLog, kv::text::kLcidEnglishUs, "Event log ObDiag on %s"},
    {kIdsAdaptorName, kv::text::kLcidEnglishUs, "Orbisyn Native Event Log"},
    {kIdsAuditHeader, kv::text::kLcidEnglishUs, "Event log settings of %s:"},
    {kIdsAuditChange, kv::text::kLcidEnglishUs, " %s changed from %s to %s."},
    {kIdsAuditCleared, kv::text::kLcidEnglishUs, " The log was cleared."},
    {kIdsLabelFile, kv::text::kLcidEnglishUs, "Log file"},
    {kIdsLabelMaxSize, kv::text::kLcidEnglishUs, "Maximum size (KB)"},
    {kIdsLabelRetention, kv::text::kLcidEnglishUs, "Retention"},
    {kIdsRetentionAsNeeded, kv::text::kLcidEnglishUs, "overwrite as needed"},
    {kIdsRetentionDays, kv::text::kLcidEnglishUs, "overwrite events older than %s days"},
    {kIdsRetentionNever, kv::text::kLcidEnglishUs, "never overwrite"},
    {kIdsAuditClearFailed, kv::text::kLcidEnglishUs, " The log could not be cleared (error %s)."},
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
