// The viewer's texts by number: the built-in English table, and the language library of
// the user's language once the control library has found it.
#pragma once

#include "common/language/LanguageResource.h"

#include <cstdint>
#include <string>

namespace kv::diagnostics::viewer {

// Messages, the detail pane's status lines, the names of severity and audience bits, the
// operators of text conditions and the verbosity range, the collections' errors.
inline constexpr std::uint32_t kIdsLoading = 109;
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
inline constexpr std::uint32_t kIdsVerbosityRange = 128;
inline constexpr std::uint32_t kIdsReaderFailed = 135;
inline constexpr std::uint32_t kIdsOpEquals = 136;
inline constexpr std::uint32_t kIdsOpContains = 137;
inline constexpr std::uint32_t kIdsOpNotEqual = 138;
inline constexpr std::uint32_t kIdsNoSuchFieldGroup = 139;
inline constexpr std::uint32_t kIdsNoSource = 140;
inline constexpr std::uint32_t kIdsNotAFieldName = 141;
inline constexpr std::uint32_t kIdsManySelected = 142;
inline constexpr std::uint32_t kIdsNoPrinter = 143;
inline constexpr std::uint32_t kIdsComputersUnreadable = 147;
inline constexpr std::uint32_t kIdsIndexOutOfRange = 150;

// The filter condition editors' caption, prompts and labels.
inline constexpr std::uint32_t kIdsFilterWizard = 600;
inline constexpr std::uint32_t kIdsPromptWhere = 601;          // one "%s": the column title
inline constexpr std::uint32_t kIdsPromptWhereIs = 602;        // one "%s": the column title
inline constexpr std::uint32_t kIdsPromptAudience = 603;
inline constexpr std::uint32_t kIdsPromptSeverity = 604;
inline constexpr std::uint32_t kIdsPromptProvider = 605;
inline constexpr std::uint32_t kIdsPromptWhereEquals = 606;    // one "%s": the column title
inline constexpr std::uint32_t kIdsTrue = 607;
inline constexpr std::uint32_t kIdsFalse = 608;

// The detail pane's own labels, which have no number of their own elsewhere.
inline constexpr std::uint32_t kIdsMessageLabel = 1108;
inline constexpr std::uint32_t kIdsAdditionalFields = 1109;

// Printing: the page header and the print dialog.
inline constexpr std::uint32_t kIdsPrintPage = 4101;  // %i the page number
inline constexpr std::uint32_t kIdsPrintTitle = 4102;
inline constexpr std::uint32_t kIdsPrintCaption = 4103;
inline constexpr std::uint32_t kIdsPrintPrinter = 4104;
inline constexpr std::uint32_t kIdsPrintPageRange = 4105;
inline constexpr std::uint32_t kIdsPrintSelection = 4106;
inline constexpr std::uint32_t kIdsPrintCurrentPage = 4107;
inline constexpr std::uint32_t kIdsPrintCopies = 4108;
inline constexpr std::uint32_t kIdsPrintCollate = 4109;
inline constexpr std::uint32_t kIdsPrintFontGroup = 4110;
inline constexpr std::uint32_t kIdsPrintFontButton = 4111;
inline constexpr std::uint32_t kIdsPrintFontName = 4112;
inline constexpr std::uint32_t kIdsPrintFontSize = 4113;
inline constexpr std::uint32_t kIdsPrintFontStyle = 4114;
inline constexpr std::uint32_t kIdsFontRegular = 4115;
inline constexpr std::uint32_t kIdsFontItalic = 4116;
inline constexpr std::uint32_t kIdsFontBold = 4117;
inline constexpr std::uint32_t kIdsFontBoldItalic = 4118;
// The viewer's English texts: its built-in table and the English language library.
inline constexpr kv::text::StringEntry kViewerTexts[] = {
    {kIdsLoading, kv::text::kLcidEnglishUs, "Loading..."},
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
    {kIdsVerbosityRange, kv::text::kLcidEnglishUs, "The value must be between 0 and 100."},
    {kIdsReaderFailed, kv::text::kLcidEnglishUs,
     "Unable to read from one or more logs because the 'Orbisyn Diagnostics Local Reader' service is not running "
     "or because a remote computer is offline."},
    {kIdsOpEquals, kv::text::kLcidEnglishUs, "Equals"},
    {kIdsOpContains, kv::text::kLcidEnglishUs, "Contains"},
    {kIdsOpNotEqual, kv::text::kLcidEnglishUs, "Not equal to"},
    {kIdsNoSuchFieldGroup, kv::text::kLcidEnglishUs, "A field group named %s was not found in the collection"},
    {kIdsNoSource, kv::text::kLcidEnglishUs,
     "Unable to read from one or more logs because the data source is not running or because a remote computer is "
     "offline."},
    {kIdsNotAFieldName, kv::text::kLcidEnglishUs, "%s is not a valid field name"},
    {kIdsManySelected, kv::text::kLcidEnglishUs,
     "Multiple messages are selected. Select one message to view the message details."},
    {kIdsNoPrinter, kv::text::kLcidEnglishUs, "Unable to print because there is no default printer configured."},
    {kIdsComputersUnreadable, kv::text::kLcidEnglishUs, "Unable to read messages from the following computers:"},
    {kIdsIndexOutOfRange, kv::text::kLcidEnglishUs, "Index must be greater than zero and less than or equal to Count"},
    {kIdsFilterWizard, kv::text::kLcidEnglishUs, "Filter Wizard"},
    {kIdsPromptWhere, kv::text::kLcidEnglishUs, "Where %s:"},
    {kIdsPromptWhereIs, kv::text::kLcidEnglishUs, "Where %s is:"},
    {kIdsPromptAudience, kv::text::kLcidEnglishUs, "Where Audience equals:"},
    {kIdsPromptSeverity, kv::text::kLcidEnglishUs, "Where Severity equals:"},
    {kIdsPromptProvider, kv::text::kLcidEnglishUs, "Where Provider:"},
    {kIdsPromptWhereEquals, kv::text::kLcidEnglishUs, "Where %s equals:"},
    {kIdsTrue, kv::text::kLcidEnglishUs, "True"},
    {kIdsFalse, kv::text::kLcidEnglishUs, "False"},
    {kIdsMessageLabel, kv::text::kLcidEnglishUs, "Message:"},
    {kIdsAdditionalFields, kv::text::kLcidEnglishUs, "- Additional Fields -"},
    {kIdsPrintPage, kv::text::kLcidEnglishUs, "Page %i"},
    {kIdsPrintTitle, kv::text::kLcidEnglishUs, "Orbisyn Diagnostics Viewer"},
    {kIdsPrintCaption, kv::text::kLcidEnglishUs, "Print"},
    {kIdsPrintPrinter, kv::text::kLcidEnglishUs, "&Printer:"},
    {kIdsPrintPageRange, kv::text::kLcidEnglishUs, "Page Range"},
    {kIdsPrintSelection, kv::text::kLcidEnglishUs, "Selec&tion"},
    {kIdsPrintCurrentPage, kv::text::kLcidEnglishUs, "C&urrent Page"},
    {kIdsPrintCopies, kv::text::kLcidEnglishUs, "Number of &copies:"},
    {kIdsPrintCollate, kv::text::kLcidEnglishUs, "C&ollate"},
    {kIdsPrintFontGroup, kv::text::kLcidEnglishUs, "Font"},
    {kIdsPrintFontButton, kv::text::kLcidEnglishUs, "Font..."},
    {kIdsPrintFontName, kv::text::kLcidEnglishUs, "Name:"},
    {kIdsPrintFontSize, kv::text::kLcidEnglishUs, "Size:"},
    {kIdsPrintFontStyle, kv::text::kLcidEnglishUs, "Style:"},
    {kIdsFontRegular, kv::text::kLcidEnglishUs, "Regular"},
    {kIdsFontItalic, kv::text::kLcidEnglishUs, "Italic"},
    {kIdsFontBold, kv::text::kLcidEnglishUs, "Bold"},
    {kIdsFontBoldItalic, kv::text::kLcidEnglishUs, "Bold Italic"},
};

kv::language::ResourceModule& viewerStrings();

inline std::u16string viewerString(std::uint32_t id)
{
    return viewerStrings().loadUtf16(id);
}

}  // namespace kv::diagnostics::viewer
