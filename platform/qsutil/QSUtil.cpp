/*
 * Builds the path of a help file from a base name and an optional extension, and hands the caller
 * a BSTR to free. The pointer is cleared before the name is checked, so a failed call leaves null
 * there.
 */
#include "platform/qsutil/QSUtil.h"

#include "platform/fs/Fs.h"
#include "platform/text/Utf.h"

namespace kv::qsutil {

std::filesystem::path helpFolder()
{
    return kv::fs::knownFolder(kv::fs::KnownFolder::CommonFiles) / "Help";
}

}  // namespace kv::qsutil

HRESULT ObHelpFilePath(LPCOLESTR baseName, BSTR* pbstrPath, LPCOLESTR extension)
{
    if (!pbstrPath)
        return E_POINTER;
    *pbstrPath = nullptr;
    const std::u16string_view base = baseName ? std::u16string_view(baseName) : std::u16string_view();
    // A null name counts as empty. "../ObDiag" is refused here for its separator, while ".."
    // passes and ends as file not found.
    if (base.empty() || base.find_first_of(u"/\\") != std::u16string_view::npos)
        return E_INVALIDARG;
    std::u16string name(base);
    if (extension)
        name += extension;
    // findFileNoCase refuses "." and ".." and names with a separator.
    const auto file = kv::fs::findFileNoCase(kv::qsutil::helpFolder(), kv::text::utf16ToUtf8(name));
    std::error_code ec;
    if (!file || !std::filesystem::is_regular_file(*file, ec))
        return HRESULT_FROM_WIN32(2);  // ERROR_FILE_NOT_FOUND
    *pbstrPath = kv::com::Bstr(file->u16string()).detach();
    return *pbstrPath ? S_OK : E_OUTOFMEMORY;
}
