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
inline constexpr std::uint32_t kIdsNoSuchFieldGroup = 139;
inline constexpr std::uint32_t kIdsNotAFieldName = 141;
inline constexpr std::uint32_t kIdsIndexOutOfRange = 150;

// The property pages: titles, help files and document strings, the filter's message, and
// the labels of their controls.
inline constexpr std::uint32_t kIdsGeneralTitle = 124;
inline constexpr std::uint32_t kIdsGeneralHelpFile = 125;
inline constexpr std::uint32_t kIdsGeneralDocString = 126;
inline constexpr std::uint32_t kIdsParenthesesUnequal = 127;
inline constexpr std::uint32_t kIdsColumnsTitle = 129;
inline constexpr std::uint32_t kIdsColumnsHelpFile = 130;
inline constexpr std::uint32_t kIdsColumnsDocString = 131;
inline constexpr std::uint32_t kIdsFilterTitle = 144;
inline constexpr std::uint32_t kIdsFilterDocString = 146;
inline constexpr std::uint32_t kIdsLabelMessageSource = 1230;
inline constexpr std::uint32_t kIdsLabelSourceConfiguration = 1231;
inline constexpr std::uint32_t kIdsLabelMostRecentFirst = 1232;
inline constexpr std::uint32_t kIdsLabelPreview = 1233;
inline constexpr std::uint32_t kIdsLabelDetailsPane = 1234;
inline constexpr std::uint32_t kIdsLabelHeight = 1235;
inline constexpr std::uint32_t kIdsLabelPercent = 1236;
inline constexpr std::uint32_t kIdsLabelLockLayout = 1237;
inline constexpr std::uint32_t kIdsLabelGroups = 1238;
inline constexpr std::uint32_t kIdsLabelPrinterFont = 1239;
inline constexpr std::uint32_t kIdsLabelFontName = 1240;
inline constexpr std::uint32_t kIdsLabelFontSize = 1241;
inline constexpr std::uint32_t kIdsLabelFontStyle = 1242;
inline constexpr std::uint32_t kIdsLabelFontButton = 1243;
inline constexpr std::uint32_t kIdsStyleRegular = 1244;
inline constexpr std::uint32_t kIdsStyleItalic = 1245;
inline constexpr std::uint32_t kIdsStyleBold = 1246;
inline constexpr std::uint32_t kIdsStyleBoldItalic = 1247;
inline constexpr std::uint32_t kIdsLabelGroupColumn = 1248;
inline constexpr std::uint32_t kIdsLabelHiddenColumns = 1250;
inline constexpr std::uint32_t kIdsLabelAddColumn = 1251;
inline constexpr std::uint32_t kIdsLabelRemoveColumn = 1252;
inline constexpr std::uint32_t kIdsLabelDisplayedColumns = 1253;
inline constexpr std::uint32_t kIdsLabelColumnWidth = 1254;
inline constexpr std::uint32_t kIdsLabelMoveUp = 1255;
inline constexpr std::uint32_t kIdsLabelMoveDown = 1256;
inline constexpr std::uint32_t kIdsLabelFields = 1260;
inline constexpr std::uint32_t kIdsLabelAddCondition = 1261;
inline constexpr std::uint32_t kIdsLabelRecordsWhere = 1262;
inline constexpr std::uint32_t kIdsLabelModify = 1263;
inline constexpr std::uint32_t kIdsLabelRemoveCondition = 1264;
inline constexpr std::uint32_t kIdsLabelAnd = 1265;
inline constexpr std::uint32_t kIdsLabelOr = 1266;
inline constexpr std::uint32_t kIdsLabelOpenParen = 1267;
inline constexpr std::uint32_t kIdsLabelCloseParen = 1268;
inline constexpr std::uint32_t kIdsLabelNot = 1269;
inline constexpr std::uint32_t kIdsLabelLiveData = 1270;
inline constexpr std::uint32_t kIdsLabelAdd = 1271;
inline constexpr std::uint32_t kIdsLabelRemove = 1272;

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
    {kIdsGeneralTitle, kv::text::kLcidEnglishUs, "General"},
    {kIdsGeneralHelpFile, kv::text::kLcidEnglishUs, "DiZevuDerazu"},
    {kIdsGeneralDocString, kv::text::kLcidEnglishUs, "Your Help String"},
    {kIdsParenthesesUnequal, kv::text::kLcidEnglishUs, "The number of left and right parenthesis do not match.  Unable to save the filter."},
    {kIdsColumnsTitle, kv::text::kLcidEnglishUs, "Columns"},
    {kIdsColumnsHelpFile, kv::text::kLcidEnglishUs, "DiZevuDerazu"},
    {kIdsColumnsDocString, kv::text::kLcidEnglishUs, "Your Help String"},
    {kIdsFilterTitle, kv::text::kLcidEnglishUs, "Filter"},
    {kIdsFilterDocString, kv::text::kLcidEnglishUs, "Your Help String"},
    {kIdsLabelMessageSource, kv::text::kLcidEnglishUs, "Message source:"},
    {kIdsLabelSourceConfiguration, kv::text::kLcidEnglishUs, "Message source configuration:"},
    {kIdsLabelMostRecentFirst, kv::text::kLcidEnglishUs, "Initially show the most recent messages"},
    {kIdsLabelPreview, kv::text::kLcidEnglishUs, "Show message preview"},
    {kIdsLabelDetailsPane, kv::text::kLcidEnglishUs, "Show Details Pane"},
    {kIdsLabelHeight, kv::text::kLcidEnglishUs, "Height:"},
    {kIdsLabelPercent, kv::text::kLcidEnglishUs, "(percent of total height)"},
    {kIdsLabelLockLayout, kv::text::kLcidEnglishUs, "Lock layout"},
    {kIdsLabelGroups, kv::text::kLcidEnglishUs, "Show fields contained in these groups:"},
    {kIdsLabelPrinterFont, kv::text::kLcidEnglishUs, "Default Font for Printing"},
    {kIdsLabelFontName, kv::text::kLcidEnglishUs, "Name:"},
    {kIdsLabelFontSize, kv::text::kLcidEnglishUs, "Size:"},
    {kIdsLabelFontStyle, kv::text::kLcidEnglishUs, "Style:"},
    {kIdsLabelFontButton, kv::text::kLcidEnglishUs, "Font..."},
    {kIdsStyleRegular, kv::text::kLcidEnglishUs, "Regular"},
    {kIdsStyleItalic, kv::text::kLcidEnglishUs, "Italic"},
    {kIdsStyleBold, kv::text::kLcidEnglishUs, "Bold"},
    {kIdsStyleBoldItalic, kv::text::kLcidEnglishUs, "Bold Italic"},
    {kIdsLabelGroupColumn, kv::text::kLcidEnglishUs, "Column Name"},
    {kIdsLabelHiddenColumns, kv::text::kLcidEnglishUs, "Hidden columns:"},
    {kIdsLabelAddColumn, kv::text::kLcidEnglishUs, "Add ->"},
    {kIdsLabelRemoveColumn, kv::text::kLcidEnglishUs, "<-  Remove"},
    {kIdsLabelDisplayedColumns, kv::text::kLcidEnglishUs, "Displayed columns:"},
    {kIdsLabelColumnWidth, kv::text::kLcidEnglishUs, "Selected column width:"},
    {kIdsLabelMoveUp, kv::text::kLcidEnglishUs, "Move Up"},
    {kIdsLabelMoveDown, kv::text::kLcidEnglishUs, "Move Down"},
    {kIdsLabelFields, kv::text::kLcidEnglishUs, "Fields:"},
    {kIdsLabelAddCondition, kv::text::kLcidEnglishUs, "Add Where Condition..."},
    {kIdsLabelRecordsWhere, kv::text::kLcidEnglishUs, "Select records where:"},
    {kIdsLabelModify, kv::text::kLcidEnglishUs, "Modify..."},
    {kIdsLabelRemoveCondition, kv::text::kLcidEnglishUs, "Remove"},
    {kIdsLabelAnd, kv::text::kLcidEnglishUs, "AND"},
    {kIdsLabelOr, kv::text::kLcidEnglishUs, "OR"},
    {kIdsLabelOpenParen, kv::text::kLcidEnglishUs, "("},
    {kIdsLabelCloseParen, kv::text::kLcidEnglishUs, ")"},
    {kIdsLabelNot, kv::text::kLcidEnglishUs, "NOT"},
    {kIdsLabelLiveData, kv::text::kLcidEnglishUs, "Enable Live Data"},
    {kIdsLabelAdd, kv::text::kLcidEnglishUs, "Add"},
    {kIdsLabelRemove, kv::text::kLcidEnglishUs, "Remove"},
    {kIdsNoSuchFieldGroup, kv::text::kLcidEnglishUs, "A field group named %s was not found in the collection"},
    {kIdsNotAFieldName, kv::text::kLcidEnglishUs, "%s is not a valid field name"},
    {kIdsIndexOutOfRange, kv::text::kLcidEnglishUs, "Index must be greater than zero and less than or equal to Count"},
};

kv::language::ResourceModule& viewerStrings();

inline std::u16string viewerString(std::uint32_t id)
{
    return viewerStrings().loadUtf16(id);
}

}  // namespace kv::diagnostics::viewer
