/*
 * Loads the base name of the help file by its string id, looks up the full path with the .chm
 * extension and passes it with the topic number to the help service.
 */
#include "Diagnostics/viewer/pages/PageHelp.h"

#include "Diagnostics/viewer/document/ViewerStrings.h"
#include "platform/qsutil/QSUtil.h"
#include "platform/ui/HelpService.h"

namespace kv::diagnostics::viewer {

HRESULT showPageHelp(std::uint32_t helpFileId, DWORD context)
{
    const std::u16string base = viewerString(helpFileId);
    if (base.empty())
        return E_OUTOFMEMORY;
    BSTR path = nullptr;
    const HRESULT hr = ObHelpFilePath(base.c_str(), &path, u".chm");
    if (SUCCEEDED(hr))
        kv::ui::helpService()->showHelp(std::u16string(path, SysStringLen(path)), context);
    // Also reached when the lookup fails; freeing a null BSTR does nothing.
    SysFreeString(path);
    return hr;
}

}  // namespace kv::diagnostics::viewer
