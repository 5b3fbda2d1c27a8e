// What the data source pages list, apart from their widgets: the data source files of a
// folder, the system data sources of the computer, their order, and the name under which a
// chosen file is given back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv::odbc::dialogs {

// The folder field's limit, in characters; a longer folder is not searched.
inline constexpr std::size_t kMaxFolderChars = 128;

// The ".DSN" files (any case) of `folder`, file names only, in the order the folder gives.
// False, with `names` unchanged, for an empty folder text or one of kMaxFolderChars or more;
// false with `names` empty when nothing is found.
bool ListDsnFiles(std::u16string_view folder, std::vector<std::u16string>& names);

// The name under which `file` of `folder` is given back: the bare file name in the default
// data source folder (exact comparison), else the folder and the name joined by one '/'.
std::u16string DsnFilePath(std::u16string_view folder, std::u16string_view defaultFolder, std::u16string_view file);

// The system data sources (names and descriptions, same index) as the driver manager lists
// them, up to the first entry that does not fit 128 characters. False when no ODBC
// environment can be made (both empty then).
bool ListSystemDsns(std::vector<std::u16string>& names, std::vector<std::u16string>& descriptions);

// The list's columns.
inline constexpr int kNameColumn = 0;
inline constexpr int kDescriptionColumn = 1;

// Sorts both arrays together, ascending without regard to case, by the description for
// kDescriptionColumn and by the name otherwise.
void SortByColumn(std::vector<std::u16string>& names, std::vector<std::u16string>& descriptions, int column);

}  // namespace kv::odbc::dialogs
