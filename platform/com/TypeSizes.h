// How many bytes one value of a VARIANT type takes: one table for the VARIANT union, the
// targets of VT_BYREF, SAFEARRAY elements and the streams that write values as bytes.
#pragma once

#include "platform/com/Variant.h"

#include <cstddef>

namespace kv::com {

// A plain value (VT_I1 ... VT_UI8, VT_R4, VT_R8, VT_CY, VT_DATE, VT_BOOL, VT_ERROR, VT_INT,
// VT_UINT): held in place in the union and copied bytewise. Its width (1, 2, 4 or 8); 0 for
// every other type, and for any type with VT_BYREF or VT_ARRAY.
std::size_t plainValueSize(VARTYPE vt);

// One element of a SAFEARRAY of `vt`: a plain value's width, a pointer for VT_BSTR,
// VT_UNKNOWN and VT_DISPATCH, the whole DECIMAL or VARIANT; 0 for a type no array holds.
std::size_t arrayElementSize(VARTYPE vt);

}  // namespace kv::com
