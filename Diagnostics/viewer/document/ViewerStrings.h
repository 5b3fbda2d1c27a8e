// The viewer's texts by number: the built-in English table, and the language library of
// the user's language once the control library has found it.
#pragma once

#include "common/language/LanguageResource.h"

#include <cstdint>
#include <string>

namespace kv::diagnostics::viewer {

// The filter condition editors' texts: names of severities and audiences, the operators
// of text conditions, the verbosity range, and the dialogs' caption, prompts and labels.
inline constexpr std::uint32_t kIdsSeverityError = 113;
inline constexpr std::uint32_t kIdsSeverityWarning = 114;
inline constexpr std::uint32_t kIdsSeverityAudit = 115;
inline constexpr std::uint32_t kIdsSeverityInformation = 116;
inline constexpr std::uint32_t kIdsAudienceOperator = 117;
inline constexpr std::uint32_t kIdsAudienceEngineer = 118;
inline constexpr std::uint32_t kIdsAudienceDeveloper = 119;
inline constexpr std::uint32_t kIdsVerbosityRange = 128;
inline constexpr std::uint32_t kIdsOpEquals = 136;
inline constexpr std::uint32_t kIdsOpContains = 137;
inline constexpr std::uint32_t kIdsOpNotEqual = 138;
inline constexpr std::uint32_t kIdsFilterWizard = 600;
inline constexpr std::uint32_t kIdsPromptWhere = 601;          // one "%s": the column title
inline constexpr std::uint32_t kIdsPromptWhereIs = 602;        // one "%s": the column title
inline constexpr std::uint32_t kIdsPromptAudience = 603;
inline constexpr std::uint32_t kIdsPromptSeverity = 604;
inline constexpr std::uint32_t kIdsPromptProvider = 605;
inline constexpr std::uint32_t kIdsPromptWhereEquals = 606;    // one "%s": the column title
inline constexpr std::uint32_t kIdsTrue = 607;
inline constexpr std::uint32_t kIdsFalse = 608;

inline constexpr std::uint32_t kIdsLoading = 109;
inline constexpr std::uint32_t kIdsReaderFailed = 135;
inline constexpr std::uint32_t kIdsNoSource = 140;
inline constexpr std::uint32_t kIdsComputersUnreadable = 147;
// The detail pane's status lines and the names of severity and audience bits.
inline constexpr std::uint32_t kIdsItemLoading = 110;
inline constexpr std::uint32_t kIdsNoSelection = 111;
inline constexpr std::uint32_t kIdsSeverityError = 113;
inline constexpr std::uint32_t kIdsSeverityWarning = 114;
inline constexpr std::uint32_t kIdsSeverityAudit = 115;
inline constexpr std::uint32_t kIdsSeverityInformation = 116;
inline constexpr std::uint32_t kIdsAudienceOperator = 117;
inline constexpr std::uint32_t kIdsAudienceEngineer = 118;
inline constexpr std::uint32_t kIdsAudienceDeveloper = 119;
inline constexpr std::uint32_t kIdsAudienceSecured = 120;
inline constexpr std::uint32_t kIdsNameJoiner = 122;
inline constexpr std::uint32_t kIdsManySelected = 142;
// The detail pane's own labels, which have no number of their own elsewhere.
inline constexpr std::uint32_t kIdsMessageLabel = 1108;
inline constexpr std::uint32_t kIdsAdditionalFields = 1109;

// The viewer's English texts: its built-in table and the English language library.
inline constexpr kv::text::StringEntry kViewerTexts[] = {
    {kIdsSeverityError, kv::text::kLcidEnglishUs, "Error"},
    {kIdsSeverityWarning, kv::text::kLcidEnglishUs, "Warning"},
    {kIdsSeverityAudit, kv::text::kLcidEnglishUs, "Audit"},
    {kIdsSeverityInformation, kv::text::kLcidEnglishUs, "Information"},
    {kIdsAudienceOperator, kv::text::kLcidEnglishUs, "Operator"},
    {kIdsAudienceEngineer, kv::text::kLcidEnglishUs, "Engineer"},
    {kIdsAudienceDeveloper, kv::text::kLcidEnglishUs, "Developer"},
    {kIdsVerbosityRange, kv::text::kLcidEnglishUs, "The value must be between 0 and 100."},
    {kIdsOpEquals, kv::text::kLcidEnglishUs, "Equals"},
    {kIdsOpContains, kv::text::kLcidEnglishUs, "Contains"},
    {kIdsOpNotEqual, kv::text::kLcidEnglishUs, "Not equal to"},
    {kIdsFilterWizard, kv::text::kLcidEnglishUs, "Filter Wizard"},
    {kIdsPromptWhere, kv::text::kLcidEnglishUs, "Where %s:"},
    {kIdsPromptWhereIs, kv::text::kLcidEnglishUs, "Where %s is:"},
    {kIdsPromptAudience, kv::text::kLcidEnglishUs, "Where Audience equals:"},
    {kIdsPromptSeverity, kv::text::kLcidEnglishUs, "Where Severity equals:"},
    {kIdsPromptProvider, kv::text::kLcidEnglishUs, "Where Provider:"},
    {kIdsPromptWhereEquals, kv::text::kLcidEnglishUs, "Where %s equals:"},
    {kIdsTrue, kv::text::kLcidEnglishUs, "True"},
    {kIdsFalse, kv::text::kLcidEnglishUs, "False"},
    {kIdsLoading, kv::text::kLcidEnglishUs, "Loading..."},
    {kIdsReaderFailed, kv::text::kLcidEnglishUs,
     "Unable to read from one or more logs because the 'Orbisyn Diagnostics Local Reader' service is not running "
     "or because a remote computer is offline."},
    {kIdsNoSource, kv::text::kLcidEnglishUs,
     "Unable to read from one or more logs because the data source is not running or because a remote computer is "
     "offline."},
    {kIdsComputersUnreadable, kv::text::kLcidEnglishUs, "Unable to read messages from the following computers:"},
    {kIdsItemLoading, kv::text::kLcidEnglishUs,
     "The selected item is loading.  The details will display when the item finishes loading."},
    {kIdsNoSelection, kv::text::kLcidEnglishUs, "No message selected."},
    {kIdsSeverityError, kv::text::kLcidEnglishUs, "Error"},
    {kIdsSeverityWarning, kv::text::kLcidEnglishUs, "Warning"},
    {kIdsSeverityAudit, kv::text::kLcidEnglishUs, "Audit"},
    {kIdsSeverityInformation, kv::text::kLcidEnglishUs, "Information"},
    {kIdsAudienceOperator, kv::text::kLcidEnglishUs, "Operator"},
    {kIdsAudienceEngineer, kv::text::kLcidEnglishUs, "Engineer"},
    {kIdsAudienceDeveloper, kv::text::kLcidEnglishUs, "Developer"},
    {kIdsAudienceSecured, kv::text::kLcidEnglishUs, "Secured"},
    {kIdsNameJoiner, kv::text::kLcidEnglishUs, " & "},
    {kIdsManySelected, kv::text::kLcidEnglishUs,
     "Multiple messages are selected. Select one message to view the message details."},
    {kIdsMessageLabel, kv::text::kLcidEnglishUs, "Message:"},
    {kIdsAdditionalFields, kv::text::kLcidEnglishUs, "- Additional Fields -"},
};

kv::language::ResourceModule& viewerStrings();

inline std::u16string viewerString(std::uint32_t id)
{
    return viewerStrings().loadUtf16(id);
}

}  // namespace kv::diagnostics::viewer
