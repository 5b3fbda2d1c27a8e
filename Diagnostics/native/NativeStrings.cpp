/*
 * Keeps the adaptor's texts in two constant tables: user-visible strings by number and language,
 * and the message texts of the event source by message id. Callers load a string from the shared
 * table that nativeStrings returns and, where it holds "%s", pass it through formatPercentS to
 * fill in names and values. messageText serves the second table without expanding anything, so
 * inserts such as "%1" reach its caller as stored.
 */
#include "Diagnostics/native/NativeStrings.h"

#include <algorithm>
#include <array>

namespace kv::diagnostics::native {

namespace {

// formatPercentS fills placeholders purely by position, so an edited text must keep the number and
// order of "%s" that its callers supply. kIdsAuditChange, for example, takes the label, the old
// value and the new value.
constexpr kv::text::StringEntry kEntries[] = {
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

// The array size is written out, so a new entry needs the count raised as well; one entry too many
// does not compile.
constexpr std::array<MessageEntry, 15> kMessages{{
    {1, u"Zentrac\r\n"},
    {2, u"Developer\r\n"},
    {3, u"Engineer\r\n"},
    {4, u"Operator\r\n"},
    {0x100, u"Orbisyn Diagnostics\r\n"},
    {0x101, u"Batch Configuration \r\n"},
    {0x01FF03E9, u"%1%0\r\n"},
    {0x41FF03EA, u"%1%2\r\n"},
    {0x41FF03EB, u"%1%2%3\r\n"},
    {0x41FF03EC, u"%1%2%3%4\r\n"},
    {0x41FF03ED, u"%1%2%3%4%5\r\n"},
    {0x41FF2000, u"%1 %2!08X!: ctor%0\r\n"},
    {0x41FF2001, u"%1 %2!08X!: dtor%0\r\n"},
    {0x41FF2002, u"%1 %2!08X!: FinalConstruct%0\r\n"},
    {0x41FF2003, u"%1 %2!08X!: FinalRelease%0\r\n"},
}};

}  // namespace

const kv::text::StringTable& nativeStrings()
{
    // The table is built on the first call and lives until the program ends, so the returned
    // reference can be kept.
    static const kv::text::StringTable table(kEntries);
    return table;
}

std::u16string formatPercentS(std::u16string_view format, std::initializer_list<std::u16string_view> args)
{
    // With the format "Save %s As" and the argument "ObDiag" the result is "Save ObDiag As".
    // Surplus arguments are ignored, and a "%s" without an argument left is dropped from the
    // output.
    std::u16string out;
    auto next = args.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        // The length test comes before the look at the next character, so a "%" at the very end is
        // copied as ordinary text.
        if (format[i] == u'%' && i + 1 < format.size() && format[i + 1] == u's') {
            if (next != args.end())
                out += *next++;
            // Steps over the "s"; the loop's own increment has already accounted for the "%".
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

std::u16string_view messageText(std::uint32_t id)
{
    // An unknown id gives an empty view, which LoadMessageText turns into a length of 0. The views
    // point at string literals and stay valid after the call.
    const auto it = std::find_if(kMessages.begin(), kMessages.end(), [id](const auto& m) { return m.id == id; });
    return it == kMessages.end() ? std::u16string_view() : it->text;
}

}  // namespace kv::diagnostics::native
