// The data source and table dialogs' texts by number: string-table texts under their own
// numbers, dialog texts under dialog * 10000 + control. The English table serves built in
// and as the adaptor's English language library; it needs no widget toolkit.
#pragma once

#include "platform/text/StringTable.h"

#include <cstdint>

namespace kv::odbc::dialogs {

// These small numbers stay far below every number that DialogText gives here, the lowest being
// 1090000, so the two groups share one table without clashing.
inline constexpr std::uint32_t kIdsColumnName = 123;
inline constexpr std::uint32_t kIdsColumnType = 124;
inline constexpr std::uint32_t kIdsColumnLength = 125;
inline constexpr std::uint32_t kIdsColumnPrecision = 126;
// Passed to the folder chooser that FileDSNPage::OnBrowse opens, as the title.
inline constexpr std::uint32_t kIdsBrowseFolderTitle = 143;
inline constexpr std::uint32_t kIdsCreateSourceFailed = 149;
inline constexpr std::uint32_t kIdsDataSourceName = 150;
inline constexpr std::uint32_t kIdsDescription = 154;
inline constexpr std::uint32_t kIdsFilePageCaption = 159;
inline constexpr std::uint32_t kIdsSystemPageCaption = 160;
inline constexpr std::uint32_t kIdsSheetCaption = 161;

// Dialog 150 with control 309 gives 1500309. `control` has to stay below 10000, or the number runs
// into the next dialog's: 109 with 10000 would equal 110 with 0. Being constexpr, it can define
// the constants below and the keys of kDialogTexts.
constexpr std::uint32_t DialogText(std::uint32_t dialog, std::uint32_t control) { return dialog * 10000 + control; }

// Dialog and control numbers match the objectName values that the page sets: FileDSNPage is "150",
// its label "309" and its browse button "310". Change a number here together with the name there.
inline constexpr std::uint32_t kIdsLookIn = DialogText(150, 309);
inline constexpr std::uint32_t kIdsBrowse = DialogText(150, 310);
inline constexpr std::uint32_t kIdsNew = DialogText(150, 304);
inline constexpr std::uint32_t kIdsFileHint = DialogText(150, 305);
// Belongs to MchnDSNPage, whose objectName is "155"; the page passes "307" along with this text.
inline constexpr std::uint32_t kIdsSystemHint = DialogText(155, 307);
// Control 0 stands for the dialog itself, so 1090000 is the window title of SelectTableDlg, which
// also titles its message when the database cannot be opened.
inline constexpr std::uint32_t kIdsSelectTableCaption = DialogText(109, 0);
// Controls 1, 2 and 3 are also the objectName values of the three buttons in SelectTableDlg.
inline constexpr std::uint32_t kIdsOk = DialogText(109, 1);
inline constexpr std::uint32_t kIdsCancel = DialogText(109, 2);
inline constexpr std::uint32_t kIdsDetails = DialogText(109, 3);
// 6271 is the list's objectName in SelectTableDlg; a list has no text of its own, so 1096271
// labels its only column.
inline constexpr std::uint32_t kIdsTableName = DialogText(109, 6271);
inline constexpr std::uint32_t kIdsDetailsCaption = DialogText(110, 0);
inline constexpr std::uint32_t kIdsClose = DialogText(110, 1);

using kv::text::kLcidEnglishUs;

// The English texts: the built-in table and the English language library's.
inline constexpr kv::text::StringEntry kDialogTexts[] = {
    {kIdsColumnName, kLcidEnglishUs, "Name"},
    {kIdsColumnType, kLcidEnglishUs, "Type"},
    {kIdsColumnLength, kLcidEnglishUs, "Length"},
    {kIdsColumnPrecision, kLcidEnglishUs, "Precision"},
    {kIdsBrowseFolderTitle, kLcidEnglishUs, "Select File Data Source Folder"},
    {kIdsCreateSourceFailed, kLcidEnglishUs, "Failed to create an ODBC Data Source."},
    {kIdsDataSourceName, kLcidEnglishUs, "Data Source Name"},
    {kIdsDescription, kLcidEnglishUs, "Description"},
    {kIdsFilePageCaption, kLcidEnglishUs, "File Data Source"},
    {kIdsSystemPageCaption, kLcidEnglishUs, "System Data Source"},
    {kIdsSheetCaption, kLcidEnglishUs, "Select Data Source"},
    {kIdsLookIn, kLcidEnglishUs, "&Look in:"},
    {kIdsBrowse, kLcidEnglishUs, "..."},
    {kIdsNew, kLcidEnglishUs, "&New..."},
    {kIdsFileHint, kLcidEnglishUs,
     "Select the file data source that describes the driver that you wish to connect to. You can use any file "
     "data source that refers to an ODBC driver which is installed on your machine."},
    {kIdsSystemHint, kLcidEnglishUs,
     "Select a System data source. A System data source is specific to this computer, and cannot be shared "
     "between different computers."},
    {kIdsSelectTableCaption, kLcidEnglishUs, "Select ODBC Table"},
    {kIdsOk, kLcidEnglishUs, "OK"},
    {kIdsCancel, kLcidEnglishUs, "Cancel"},
    {kIdsDetails, kLcidEnglishUs, "&Details"},
    {kIdsTableName, kLcidEnglishUs, "Table Name"},
    {kIdsDetailsCaption, kLcidEnglishUs, "Table Details"},
    {kIdsClose, kLcidEnglishUs, "Close"},
};

}  // namespace kv::odbc::dialogs
