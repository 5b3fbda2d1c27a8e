// The objects of a viewer page as the interface the page calls.
#pragma once

#include "Diagnostics/viewer/control/ViewerInterfaces.h"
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

// The viewer interface of `object`: IDiagnosticsViewer itself, or the control's
// IObDiagnosticsViewer, which extends it (the control answers only the latter).
inline kv::com::ComPtr<IDiagnosticsViewer> viewerOf(IUnknown* object)
{
    if (auto viewer = objectAs<IDiagnosticsViewer>(object))
        return viewer;
    auto extended = objectAs<IObDiagnosticsViewer>(object);
    return kv::com::ComPtr<IDiagnosticsViewer>(extended.get());
}

}  // namespace kv::diagnostics::viewer
