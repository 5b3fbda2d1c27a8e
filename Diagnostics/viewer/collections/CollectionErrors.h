// The collections' errors for their callers: the viewer's text `id` (its %s replaced by
// `argument`) as the description of a new error object on this thread, without source or
// help; returns E_FAIL.
#pragma once

#include "Diagnostics/viewer/document/ViewerStrings.h"
#include "platform/com/ComTypes.h"

#include <string_view>

namespace kv::viewer {

using kv::diagnostics::viewer::kIdsIndexOutOfRange;
using kv::diagnostics::viewer::kIdsNoSuchFieldGroup;
using kv::diagnostics::viewer::kIdsNotAFieldName;

HRESULT reportCollectionError(const IID& iid, std::uint32_t id, std::u16string_view argument = {});

}  // namespace kv::viewer
