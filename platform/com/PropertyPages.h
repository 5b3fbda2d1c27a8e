// The property-page list of an object, as OLE declares it.
#pragma once

#include "platform/com/ComTypes.h"
#include "platform/com/Memory.h"

#include <algorithm>
#include <initializer_list>

// OLE's counted array of GUIDs, allocated with the COM task allocator.
struct CAUUID {
    ULONG cElems;
    GUID* pElems;
};

// OLE's property-page list of an object.
struct ISpecifyPropertyPages : IUnknown {
    KV_INTERFACE_IID("B196B28B-BAB4-101A-B69C-00AA00341D07");
    virtual HRESULT GetPages(CAUUID* pPages) = 0;

protected:
    ~ISpecifyPropertyPages() = default;
};

namespace kv::com {

// Answers GetPages with `classes`, in the task allocator's memory the caller frees.
inline HRESULT pageList(CAUUID* pages, std::initializer_list<CLSID> classes)
{
    if (!pages)
        return E_INVALIDARG;
    pages->cElems = 0;
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(classes.size() * sizeof(GUID)));
    if (!pages->pElems)
        return E_OUTOFMEMORY;
    std::copy(classes.begin(), classes.end(), pages->pElems);
    pages->cElems = ULONG(classes.size());
    return S_OK;
}

}  // namespace kv::com
