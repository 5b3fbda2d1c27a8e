// The viewer's texts by number: the built-in English table, and the language library of
// the user's language once the control library has found it.
#pragma once

#include "common/language/LanguageResource.h"

#include <cstdint>
#include <string>

namespace kv::diagnostics::viewer {

// The column headers of the base fields.
inline constexpr std::uint32_t kIdsHeaderAudience = 101;
// The numbers are the lookup keys that tie these names to the entries of kViewerTexts, so a new
// text needs both a constant and an entry.
inline constexpr std::uint32_t kIdsHeaderSeverity = 102;
inline constexpr std::uint32_t kIdsHeaderChain = 103;
inline constexpr std::uint32_t kIdsHeaderTime = 104;
inline constexpr std::uint32_t kIdsHeaderLocation = 105;
inline constexpr std::uint32_t kIdsHeaderProvider = 106;
inline constexpr std::uint32_t kIdsHeaderUser = 107;
inline constexpr std::uint32_t kIdsHeaderVerbosity = 108;
// The headers are not one unbroken range: 101 to 108 are followed by 123 and 133, so they cannot
// be walked by counting up.
inline constexpr std::uint32_t kIdsHeaderMessage = 123;
inline constexpr std::uint32_t kIdsHeaderUserDescription = 133;

// Messages, the detail pane's status lines, the names of severity and audience bits, the
// operators of text conditions and the verbosity range, the collections' errors.
inline constexpr std::uint32_t kIdsLoading = 109;
// The sentence for a selected item whose record is still being read, as against the short
// kIdsLoading.
inline constexpr std::uint32_t kIdsItemLoading = 110;
// With kIdsManySelected this covers the selections that have no single message to show: none, or
// more than one.
inline constexpr std::uint32_t kIdsNoSelection = 111;
// Numbers of texts, not values of the severity field; a severity has to be mapped to one of the
// four.
inline constexpr std::uint32_t kIdsSeverityError = 113;
inline constexpr std::uint32_t kIdsSeverityWarning = 114;
inline constexpr std::uint32_t kIdsSeverityAudit = 115;
inline constexpr std::uint32_t kIdsSeverityInformation = 116;
// The audience names also need a mapping from the audience field, as their numbers are just
// consecutive text keys.
inline constexpr std::uint32_t kIdsAudienceOperator = 117;
inline constexpr std::uint32_t kIdsAudienceEngineer = 118;
inline constexpr std::uint32_t kIdsAudienceDeveloper = 119;
inline constexpr std::uint32_t kIdsAudienceSecured = 120;
// Brings its own blank on both sides, so names are joined without adding any, as in "Error &
// Warning".
inline constexpr std::uint32_t kIdsNameJoiner = 122;
// Title, help file and description of one page, in the same order as the columns texts at 129 to
// 131.
inline constexpr std::uint32_t kIdsGeneralTitle = 124;
inline constexpr std::uint32_t kIdsGeneralHelpFile = 125;
inline constexpr std::uint32_t kIdsGeneralDocString = 126;
// Speaks of the number of parentheses only, and tells the user that the filter was not saved.
inline constexpr std::uint32_t kIdsParenthesesUnequal = 127;
// The limits 0 and 100 are written out in the text, so a change of the accepted range has to
// change this entry too.
inline constexpr std::uint32_t kIdsVerbosityRange = 128;
inline constexpr std::uint32_t kIdsColumnsTitle = 129;
inline constexpr std::uint32_t kIdsColumnsHelpFile = 130;
inline constexpr std::uint32_t kIdsColumnsDocString = 131;
// The default of readerBatch when an opened reader fails. loadFailure replaces it if the COM error
// description contains a colon.
inline constexpr std::uint32_t kIdsReaderFailed = 135;
inline constexpr std::uint32_t kIdsOpEquals = 136;
inline constexpr std::uint32_t kIdsOpContains = 137;
inline constexpr std::uint32_t kIdsOpNotEqual = 138;
// One "%s": the name of the group that was not found.
inline constexpr std::uint32_t kIdsNoSuchFieldGroup = 139;
// The default of readBatch when neither a reader nor the event log could be opened, as opposed to
// kIdsReaderFailed, where reading had already begun.
inline constexpr std::uint32_t kIdsNoSource = 140;
// One "%s": the name that was refused.
inline constexpr std::uint32_t kIdsNotAFieldName = 141;
inline constexpr std::uint32_t kIdsManySelected = 142;
inline constexpr std::uint32_t kIdsNoPrinter = 143;
// The filter texts have a title and a description but, unlike the general and columns texts, no
// help file entry; 145 is not defined here.
inline constexpr std::uint32_t kIdsFilterTitle = 144;
inline constexpr std::uint32_t kIdsFilterDocString = 146;
// Ends in a colon without a blank. loadFailure appends the rest of the error description directly,
// so a translation should keep the list at the end of its sentence.
inline constexpr std::uint32_t kIdsComputersUnreadable = 147;
// Indexes count from one: with a Count of 3, the values 1 to 3 are accepted and 0 is refused.
inline constexpr std::uint32_t kIdsIndexOutOfRange = 150;

// The filter condition editors' caption, prompts and labels.
inline constexpr std::uint32_t kIdsFilterWizard = 600;
inline constexpr std::uint32_t kIdsPromptWhere = 601;          // one "%s": the column title
inline constexpr std::uint32_t kIdsPromptWhereIs = 602;        // one "%s": the column title
// This prompt and the two after it name their column in the text itself and take no argument,
// unlike the prompts with "%s".
inline constexpr std::uint32_t kIdsPromptAudience = 603;
inline constexpr std::uint32_t kIdsPromptSeverity = 604;
inline constexpr std::uint32_t kIdsPromptProvider = 605;
inline constexpr std::uint32_t kIdsPromptWhereEquals = 606;    // one "%s": the column title
inline constexpr std::uint32_t kIdsTrue = 607;
inline constexpr std::uint32_t kIdsFalse = 608;

// The detail pane's own labels, which have no number of their own elsewhere.
inline constexpr std::uint32_t kIdsMessageLabel = 1108;
// The dashes are part of the text, so whoever shows it adds no decoration.
inline constexpr std::uint32_t kIdsAdditionalFields = 1109;
inline constexpr std::uint32_t kIdsLabelMessageSource = 1230;
inline constexpr std::uint32_t kIdsLabelSourceConfiguration = 1231;
// Worded the opposite way to the document's initialOldest: a tick at this label means that
// initialOldest is false.
inline constexpr std::uint32_t kIdsLabelMostRecentFirst = 1232;
inline constexpr std::uint32_t kIdsLabelPreview = 1233;
inline constexpr std::uint32_t kIdsLabelDetailsPane = 1234;
inline constexpr std::uint32_t kIdsLabelHeight = 1235;
// Follows the number that kIdsLabelHeight introduces, so the document's default height reads
// "Height: 33 (percent of total height)".
inline constexpr std::uint32_t kIdsLabelPercent = 1236;
inline constexpr std::uint32_t kIdsLabelLockLayout = 1237;
inline constexpr std::uint32_t kIdsLabelGroups = 1238;
inline constexpr std::uint32_t kIdsLabelPrinterFont = 1239;
inline constexpr std::uint32_t kIdsLabelGroupColumn = 1248;
inline constexpr std::uint32_t kIdsLabelHiddenColumns = 1250;
// The arrows of this label and the next are part of the texts and fit a layout with the hidden
// columns on the left and the displayed ones on the right.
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
// The same English word as kIdsLabelRemove, but under a number of its own, so a language library
// can word the two differently.
inline constexpr std::uint32_t kIdsLabelRemoveCondition = 1264;
// Looked up by number like the other labels, so the words shown for AND, OR and NOT may differ
// with the language.
inline constexpr std::uint32_t kIdsLabelAnd = 1265;
inline constexpr std::uint32_t kIdsLabelOr = 1266;
// The two signs whose numbers kIdsParenthesesUnequal compares.
inline constexpr std::uint32_t kIdsLabelOpenParen = 1267;
inline constexpr std::uint32_t kIdsLabelCloseParen = 1268;
inline constexpr std::uint32_t kIdsLabelNot = 1269;
inline constexpr std::uint32_t kIdsLabelLiveData = 1270;
inline constexpr std::uint32_t kIdsLabelAdd = 1271;
inline constexpr std::uint32_t kIdsLabelRemove = 1272;

// Printing: the page header and the print dialog.
inline constexpr std::uint32_t kIdsPrintPage = 4101;  // %i the page number
// Has the same wording as the provider name in logViewerError, but that one is a literal there, so
// a change here does not alter what is logged.
inline constexpr std::uint32_t kIdsPrintTitle = 4102;
inline constexpr std::uint32_t kIdsPrintCaption = 4103;
// In this and the later dialog labels an ampersand marks the next letter as the access key. The
// English texts use P, t, u, c and o, which differ from each other, and a translation has to keep
// its own letters distinct as well.
inline constexpr std::uint32_t kIdsPrintPrinter = 4104;
inline constexpr std::uint32_t kIdsPrintPageRange = 4105;
inline constexpr std::uint32_t kIdsPrintSelection = 4106;
inline constexpr std::uint32_t kIdsPrintCurrentPage = 4107;
inline constexpr std::uint32_t kIdsPrintCopies = 4108;
inline constexpr std::uint32_t kIdsPrintCollate = 4109;
inline constexpr std::uint32_t kIdsPrintFontGroup = 4110;
inline constexpr std::uint32_t kIdsFontButton = 4111;
inline constexpr std::uint32_t kIdsFontName = 4112;
inline constexpr std::uint32_t kIdsFontSize = 4113;
inline constexpr std::uint32_t kIdsFontStyle = 4114;
// The four style numbers follow 4115 + italic + 2 * bold: 4116 is italic, 4117 bold and 4118 both.
inline constexpr std::uint32_t kIdsFontRegular = 4115;
inline constexpr std::uint32_t kIdsFontItalic = 4116;
inline constexpr std::uint32_t kIdsFontBold = 4117;
inline constexpr std::uint32_t kIdsFontBoldItalic = 4118;
// The viewer's English texts: its built-in table and the English language library.
inline constexpr kv::text::StringEntry kViewerTexts[] = {
    {kIdsHeaderAudience, kv::text::kLcidEnglishUs, "Audience"},
    {kIdsHeaderSeverity, kv::text::kLcidEnglishUs, "Severity"},
    {kIdsHeaderChain, kv::text::kLcidEnglishUs, "Chain"},
    {kIdsHeaderTime, kv::text::kLcidEnglishUs, "Time"},
    {kIdsHeaderLocation, kv::text::kLcidEnglishUs, "Location"},
    {kIdsHeaderProvider, kv::text::kLcidEnglishUs, "Provider"},
    {kIdsHeaderUser, kv::text::kLcidEnglishUs, "User"},
    {kIdsHeaderVerbosity, kv::text::kLcidEnglishUs, "Verbosity"},
    {kIdsHeaderMessage, kv::text::kLcidEnglishUs, "Message"},
    {kIdsHeaderUserDescription, kv::text::kLcidEnglishUs, "User Description"},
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
    {kIdsGeneralTitle, kv::text::kLcidEnglishUs, "General"},
    {kIdsGeneralHelpFile, kv::text::kLcidEnglishUs, "DiZevuDerazu"},
    {kIdsGeneralDocString, kv::text::kLcidEnglishUs, "Your Help String"},
    {kIdsParenthesesUnequal, kv::text::kLcidEnglishUs, "The number of left and right parenthesis do not match.  Unable to save the filter."},
    {kIdsVerbosityRange, kv::text::kLcidEnglishUs, "The value must be between 0 and 100."},
    {kIdsColumnsTitle, kv::text::kLcidEnglishUs, "Columns"},
    {kIdsColumnsHelpFile, kv::text::kLcidEnglishUs, "DiZevuDerazu"},
    {kIdsColumnsDocString, kv::text::kLcidEnglishUs, "Your Help String"},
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
    {kIdsFilterTitle, kv::text::kLcidEnglishUs, "Filter"},
    {kIdsFilterDocString, kv::text::kLcidEnglishUs, "Your Help String"},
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
    {kIdsFontButton, kv::text::kLcidEnglishUs, "Font..."},
    {kIdsFontName, kv::text::kLcidEnglishUs, "Name:"},
    {kIdsFontSize, kv::text::kLcidEnglishUs, "Size:"},
    {kIdsFontStyle, kv::text::kLcidEnglishUs, "Style:"},
    {kIdsFontRegular, kv::text::kLcidEnglishUs, "Regular"},
    {kIdsFontItalic, kv::text::kLcidEnglishUs, "Italic"},
    {kIdsFontBold, kv::text::kLcidEnglishUs, "Bold"},
    {kIdsFontBoldItalic, kv::text::kLcidEnglishUs, "Bold Italic"},
};

// Gives every caller the same module, so a language library added to it holds for the whole
// viewer. The module is a local static, whose construction at the first call C++ makes
// thread-safe; this matters because loadFailure asks for texts on the loader thread.
kv::language::ResourceModule& viewerStrings();

// Looks the text up anew at each call and returns a string of the caller's own. Text stored
// earlier, such as the document's errorText_, therefore keeps its language when the library
// changes later.
inline std::u16string viewerString(std::uint32_t id)
{
    return viewerStrings().loadUtf16(id);
}

}  // namespace kv::diagnostics::viewer
