/*
 * Reads an event log's settings from the registry, checks proposed ones and words the difference
 * between two sets for an audit entry. readLogProperties fills a LogProperties;
 * propertiesAuditText compares two of them field by field and takes the wording of values from
 * retentionText and maxSizeChangeLine. The wording comes from string resources filled in by
 * formatPercentS, and no state is kept here between calls.
 */
#include "Diagnostics/native/LogProperties.h"

#include "Diagnostics/native/NativeStrings.h"
#include "platform/eventlog/EventLog.h"
#include "platform/registry/Registry.h"
#include "platform/text/NoCase.h"
#include "platform/text/Utf.h"

namespace kv::diagnostics::native {

namespace {

constexpr std::uint32_t kDay = 86400;

std::u16string decimal(std::uint32_t n)
{
    return kv::text::utf8ToUtf16(std::to_string(n));
}

}  // namespace

std::u16string retentionText(std::uint32_t retention)
{
    // The two special values are taken out before the division, which would otherwise show 0 as 0
    // days.
    if (retention == 0)
        return nativeStrings().loadUtf16(kIdsRetentionAsNeeded);
    if (retention == kv::eventlog::kRetentionNever)
        return nativeStrings().loadUtf16(kIdsRetentionNever);
    // Integer division drops a part of a day: 172800 seconds show as 2, 100000 as 1.
    return formatPercentS(nativeStrings().loadUtf16(kIdsRetentionDays), {decimal(retention / kDay)});
}

std::u16string maxSizeChangeLine(std::uint32_t before, std::uint32_t after)
{
    return formatPercentS(nativeStrings().loadUtf16(kIdsAuditSizeChange),
                          {nativeStrings().loadUtf16(kIdsLabelMaxSize), decimal(before / 1024), decimal(after / 1024)});
}

bool validLogProperties(std::u16string_view file, std::uint32_t maxSize, std::uint32_t retention)
{
    // The steps here are 1024 bytes, finer than the 64 KB steps of checkedMaxSize: 66560 (65 KB)
    // passes.
    if (file.empty() || maxSize <= 65535 || maxSize > 0xFFFF0000u || maxSize % 1024 != 0)
        return false;
    return retention == 0 || retention == kv::eventlog::kRetentionNever
        || (retention % kDay == 0 && retention <= 365 * kDay);
}

std::optional<std::u16string> propertiesAuditText(const LogProperties& before, const LogProperties& after)
{
    const auto& strings = nativeStrings();
    const std::u16string change = strings.loadUtf16(kIdsAuditChange);
    std::u16string text = formatPercentS(strings.loadUtf16(kIdsAuditHeader), {after.file});
    // The header is already in the text, so only this flag can tell a real change from none.
    bool changed = false;
    if (!kv::text::equalsNoCase(before.file, after.file)) {
        text += formatPercentS(change, {strings.loadUtf16(kIdsLabelFile), before.file, after.file});
        changed = true;
    }
    if (before.maxSize != after.maxSize) {
        text += maxSizeChangeLine(before.maxSize, after.maxSize);
        changed = true;
    }
    if (before.retention != after.retention) {
        text += formatPercentS(change, {strings.loadUtf16(kIdsLabelRetention), retentionText(before.retention),
                                        retentionText(after.retention)});
        changed = true;
    }
    return changed ? std::optional(text) : std::nullopt;
}

int readLogProperties(std::string_view logName, LogProperties& out)
{
    kv::registry::Key key;
    const std::string name = logName.empty() ? std::string("ObDiag") : std::string(logName);
    // A backslash would make the path reach a deeper key than a log's own.
    if (name.find('\\') != std::string::npos
        || kv::registry::Key::open(kv::registry::Hive::LocalMachine,
                                   std::string(kv::eventlog::kEventlogKey) + "\\" + name, key)
               != kv::registry::ERROR_SUCCESS)
        return 0;
    kv::registry::Value file;
    std::u16string text;
    if (key.getValue("File", file) != kv::registry::ERROR_SUCCESS || file.type != kv::registry::REG_EXPAND_SZ
        || key.getString("File", text) != kv::registry::ERROR_SUCCESS || text.size() > 260)
        return 0;
    // Set before the numbers are tried, so a result of 1 or 2 leaves `out` partly filled; a result
    // of 0 leaves it untouched.
    out.file = text;
    if (key.getDword("MaxSize", out.maxSize) != kv::registry::ERROR_SUCCESS)
        return 1;
    return key.getDword("Retention", out.retention) == kv::registry::ERROR_SUCCESS ? 3 : 2;
}

}  // namespace kv::diagnostics::native
