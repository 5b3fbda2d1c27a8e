// The maker's utility library QSUtil, as far as the diagnostics pages use it: finding a
// help file by its base name. Help files are kept in one folder, Help under the machine's
// common files folder; a name is looked up there without case.
#pragma once

#include "platform/com/Bstr.h"

#include <filesystem>

namespace kv::qsutil {

// The folder that holds the help files (not created here).
std::filesystem::path helpFolder();

}  // namespace kv::qsutil

// The full path of the help file `baseName` + `extension` in the help folder, allocated
// into *pbstrPath. E_POINTER without an out pointer; E_INVALIDARG for an empty base name or
// one that is not a single file name; HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when there
// is no such file.
HRESULT ObHelpFilePath(LPCOLESTR baseName, BSTR* pbstrPath, LPCOLESTR extension);
