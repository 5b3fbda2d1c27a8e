/*
 * Turns a viewer text and its argument into an error object and E_FAIL.
 */
#include "Diagnostics/viewer/collections/CollectionErrors.h"

#include "platform/com/ErrorInfo.h"

namespace kv::viewer {

HRESULT reportCollectionError(const IID& iid, std::uint32_t id, std::u16string_view argument)
{
    std::u16string text = kv::diagnostics::viewer::viewerString(id);
    // Only the first %s is replaced; a text without one stays unchanged.
    if (const auto at = text.find(u"%s"); at != std::u16string::npos)
        text.replace(at, 2, argument);
    return kv::com::reportError(std::u16string_view(), iid, text, E_FAIL);
}

}  // namespace kv::viewer
