/*
 * Creates the VARIANT arrays that the control and its collections own together.
 */
#include "Diagnostics/viewer/collections/CollectionHost.h"

#include <vector>

namespace kv::viewer {

SharedArray makeSharedArray(std::initializer_list<ULONG> counts)
{
    std::vector<SAFEARRAYBOUND> bounds;
    for (ULONG count : counts)
        bounds.push_back({count, 0});
    return shareArray(SafeArrayPtr(SafeArrayCreate(VT_VARIANT, UINT(bounds.size()), bounds.data())));
}

SharedArray shareArray(SafeArrayPtr array)
{
    // A failed creation arrives here as null, and callers test the result for that.
    if (!array)
        return nullptr;
    return SharedArray(array.release(), SafeArrayDeleter{});
}

}  // namespace kv::viewer
