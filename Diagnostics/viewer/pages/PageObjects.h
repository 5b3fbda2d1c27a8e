// The objects of a viewer page as the interface the page calls.
#pragma once

#include "platform/com/ComPtr.h"

namespace kv::diagnostics::viewer {

// `object` asked for I; null when it has no such interface.
template <class I>
kv::com::ComPtr<I> objectAs(IUnknown* object)
{
    kv::com::ComPtr<I> result;
    if (object && FAILED(object->QueryInterface(I::kIid, result.putVoid())))
        result = nullptr;
    return result;
}

}  // namespace kv::diagnostics::viewer
