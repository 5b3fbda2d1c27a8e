// The property-page list of an object, as OLE declares it.
#pragma once

#include "platform/com/ComTypes.h"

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
