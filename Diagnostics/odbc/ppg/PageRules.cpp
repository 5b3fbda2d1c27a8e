/*
 * Holds the page's decisions as plain functions over AdaptorSettings, with no widget and no
 * database access. Apply runs them in order: data source lookup, range and login checks, removal
 * of unused credentials, then the length check of each setting. After a save, the old and new
 * values are turned into one audit text. The texts come from the page's string table, so checks
 * return text numbers rather than sentences.
 */
#include "Diagnostics/odbc/ppg/PageRules.h"

#include "Diagnostics/odbc/ppg/PageStrings.h"
#include "platform/text/NoCase.h"
#include "platform/text/Utf.h"

#include <map>

namespace kv::odbc::ppg {

namespace {

std::u16string decimal(std::int64_t n)
{
    return kv::text::utf8ToUtf16(std::to_string(n));
}

std::int64_t intervalSeconds(const AdaptorSettings& v)
{
    // Indexed by ExportUnit: seconds, minutes, hours, days. Value 2 with unit 1 gives 2 * 60 = 120
    // seconds.
    static constexpr std::int64_t kFactors[] = {1, 60, 3600, 86400};
    // The range test comes before the array access; a unit outside 0 to 3 counts as seconds.
    const bool known = v.ExportUnit >= 0 && v.ExportUnit < 4;
    return std::int64_t{v.ExportValue} * (known ? kFactors[v.ExportUnit] : 1);
}

std::int64_t bufferSeconds(const AdaptorSettings& v)
{
    // The buffer unit has its own numbering, 0 for hours and 1 for days, so 12 with unit 0 gives
    // 43200 seconds.
    const std::int64_t factor = v.PeriodicCreateFrequency == 0 ? 3600 : v.PeriodicCreateFrequency == 1 ? 86400 : 1;
    return std::int64_t{v.AfterMaxFiles} * factor;
}

std::u16string changedLine(std::uint32_t name, std::u16string_view before, std::u16string_view after)
{
    return formatPrintf(pageText(kIdsAuditChanged), {pageText(name), before, after});
}

std::u16string intervalText(const AdaptorSettings& v)
{
    const bool known = v.ExportUnit >= 0 && v.ExportUnit < 4;
    // Relies on the four unit names having consecutive numbers from kIdsUnitSeconds. An unknown
    // unit leaves the name blank, as in "5 ".
    return formatPrintf(u"%d %s", {decimal(v.ExportValue),
                                   known ? pageText(kIdsUnitSeconds + static_cast<std::uint32_t>(v.ExportUnit)) : u""});
}

std::u16string bufferText(const AdaptorSettings& v)
{
    return formatPrintf(
        u"%d %s", {decimal(v.AfterMaxFiles), pageText(v.PeriodicCreateFrequency == 0 ? kIdsUnitHours : kIdsUnitDays)});
}

std::u16string maintainText(const AdaptorSettings& v)
{
    // The minutes matter only when WaitFor is 1; otherwise the stored number is left out of the
    // text.
    return v.WaitFor == 1 ? formatPrintf(pageText(kIdsMinutes), {decimal(v.WaitMinutes)}) : pageText(kIdsIndefinitely);
}

}  // namespace

AdaptorSettings DefaultPageValues()
{
    AdaptorSettings v;
    v.ExportUnit = 1;
    v.ExportValue = 2;
    v.WaitFor = 1;
    v.WaitMinutes = 5;
    v.LoginRequired = 0;
    v.AfterMaxFiles = 12;
    v.PeriodicCreateFrequency = 0;
    return v;
}

std::u16string SplitDataSource(std::u16string_view source)
{
    // The length test must come first, because substr with a start computed from a shorter text
    // would throw.
    return source.size() >= 4 && kv::text::equalsNoCase(source.substr(source.size() - 4), u".DSN") ? u"FILEDSN"
                                                                                                   : u"DSN";
}

bool NeedsDataSourceLookup(std::u16string_view source)
{
    // Searches the whole text, not just its end, so "a.dsn.bak" skips the lookup although
    // SplitDataSource calls it "DSN".
    return !source.empty() && kv::text::upperNoCase(source).find(u".DSN") == std::u16string::npos;
}

std::uint32_t FirstFailedCheck(const AdaptorSettings& v)
{
    // The first failure wins, so the user sees one message at a time. The range checks test only
    // for 0; the upper end of 999 comes from the three-digit limit of the page's edits.
    if (v.ExportValue == 0)
        return kIdsIntervalRange;
    if (v.AfterMaxFiles == 0)
        return kIdsBufferRange;
    if (v.LoginRequired && v.UserId.empty())
        return kIdsUserRequired;
    if (v.LoginRequired && v.Password != v.ConfirmPassword)
        return kIdsPasswordsDiffer;
    if (v.WaitFor == 1 && v.WaitMinutes == 0)
        return kIdsMaintainRange;
    // Both sides are in seconds. Equal lengths pass: 1 hour of buffer with an interval of 60
    // minutes is 3600 against 3600.
    if (bufferSeconds(v) < intervalSeconds(v))
        return kIdsBufferTooShort;
    return 0;
}

std::u16string OverlongField(const AdaptorSettings& values)
{
    static const std::map<std::string, std::uint32_t> kLabels = {
        {"DataSrcName", kIdsLabelDataSource}, {"DSNType", kIdsLabelDataSource},
        {"TableName", kIdsLabelTable},        {"UserId", kIdsLabelUser},
        {"Password", kIdsLabelPassword},      {"ConfirmPassword", kIdsLabelPassword},
    };
    // The settings code reports a key; keys without a label on the page are shown as they are.
    const std::string key = OverlongSettingKey(values);
    if (key.empty())
        return {};
    const auto it = kLabels.find(key);
    std::u16string label = it == kLabels.end() ? kv::text::utf8ToUtf16(key) : pageText(it->second);
    // The label without its colon.
    if (!label.empty() && label.back() == u':')
        label.pop_back();
    return label;
}

AdaptorSettings AppliedValues(const AdaptorSettings& values)
{
    AdaptorSettings applied = values;
    applied.DSNType = SplitDataSource(values.DataSrcName);
    // DSNType is derived again from the name, and credentials typed before the login box was
    // cleared are not saved.
    if (!applied.LoginRequired) {
        applied.UserId.clear();
        applied.Password.clear();
        applied.ConfirmPassword.clear();
    }
    return applied;
}

std::u16string ChangeAuditText(const AdaptorSettings& before, const AdaptorSettings& after)
{
    std::u16string lines;
    // Each line brings its own leading line break, so the header can be put in front without a
    // separator.
    const auto add = [&lines](const std::u16string& line) { lines += u"\r\n" + line; };
    if (before.ExportUnit != after.ExportUnit || before.ExportValue != after.ExportValue)
        add(changedLine(kIdsNameLogInterval, intervalText(before), intervalText(after)));
    if (before.AfterMaxFiles != after.AfterMaxFiles || before.PeriodicCreateFrequency != after.PeriodicCreateFrequency)
        add(changedLine(kIdsNameBufferSize, bufferText(before), bufferText(after)));
    if (before.DataSrcName != after.DataSrcName)
        add(changedLine(kIdsNameDataSource, before.DataSrcName, after.DataSrcName));
    if (before.TableName != after.TableName)
        add(changedLine(kIdsNameTargetTable, before.TableName, after.TableName));
    if (before.WaitFor != after.WaitFor || before.WaitMinutes != after.WaitMinutes)
        add(changedLine(kIdsNameMaintain, maintainText(before), maintainText(after)));
    if (before.LoginRequired != after.LoginRequired)
        add(changedLine(kIdsNameLoginRequired, pageText(before.LoginRequired ? kIdsTrue : kIdsFalse),
                        pageText(after.LoginRequired ? kIdsTrue : kIdsFalse)));
    if (before.UserId != after.UserId)
        add(changedLine(kIdsNameUser, before.UserId, after.UserId));
    // Reports only that the password changed; neither the old nor the new value is passed on.
    if (before.Password != after.Password)
        add(pageText(kIdsAuditPassword));
    return lines.empty() ? lines : pageText(kIdsAuditHeader) + lines;
}

std::u16string CreateTableAuditText(std::u16string_view table, std::u16string_view source, bool created)
{
    return pageText(kIdsAuditHeader) + u"\r\n" +
           formatPrintf(pageText(created ? kIdsAuditCreated : kIdsAuditCreateFailed), {table, source});
}

std::u16string WithoutSecret(std::u16string text, std::u16string_view secret)
{
    // An empty secret would be found at every position, so the text is returned untouched.
    if (secret.empty())
        return text;
    // The search resumes after the five asterisks just written. With the secret "*" it would
    // otherwise find its own replacement again and never end.
    for (auto at = text.find(secret); at != std::u16string::npos; at = text.find(secret, at + 5))
        text.replace(at, secret.size(), u"*****");
    return text;
}

}  // namespace kv::odbc::ppg
