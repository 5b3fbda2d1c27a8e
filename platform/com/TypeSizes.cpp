#include "platform/com/TypeSizes.h"

namespace kv::com {

// Switches rather than a table to search: the streams ask for every value they write.
std::size_t plainValueSize(VARTYPE vt)
{
    switch (vt) {
    case VT_I1: case VT_UI1:
        return 1;
    case VT_I2: case VT_UI2: case VT_BOOL:
        return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR:
        return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE:
        return 8;
    default:
        return 0;
    }
}

std::size_t arrayElementSize(VARTYPE vt)
{
    switch (vt) {
    case VT_BSTR:
        return sizeof(BSTR);
    case VT_UNKNOWN: case VT_DISPATCH:
        return sizeof(IUnknown*);
    case VT_DECIMAL:
        return sizeof(DECIMAL);
    case VT_VARIANT:
        return sizeof(VARIANT);
    default:
        return plainValueSize(vt);
    }
}

}  // namespace kv::com
