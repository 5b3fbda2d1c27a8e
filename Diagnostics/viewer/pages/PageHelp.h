// The help of the viewer's property pages: the page's help file, found by its base name,
// shown at the page's context through the help service.
#pragma once

#include "platform/com/ComTypes.h"

#include <cstdint>

namespace kv::diagnostics::viewer {

// `helpFileId`: the text that names the file. E_OUTOFMEMORY when it cannot be loaded, the
// lookup's failure when there is no such file.
HRESULT showPageHelp(std::uint32_t helpFileId, DWORD context);

}  // namespace kv::diagnostics::viewer
