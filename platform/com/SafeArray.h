// SAFEARRAY: a self-describing array of up to kMaxSafeArrayDims dimensions with lower
// bounds, laid out as on Windows.
//
// Element order: the first index varies fastest. For a 3-D array the element at indices
// (i, j, k) (each counted from its lower bound) sits at i + n1 * (j + n2 * k).
// rgsabound[] holds the bounds in REVERSE order: rgsabound[0] is the last (slowest)
// dimension, rgsabound[cDims - 1] the first. The bounds passed to SafeArrayCreate and the
// index arrays passed to Get/PutElement and PtrOfIndex are in declaration order (first
// dimension first); nDim of GetLBound/GetUBound is 1-based in declaration order.
// SafeArrayRedim changes the last dimension (rgsabound[0]), the slowest one, so existing
// elements keep their place.
#pragma once

#include "platform/com/Variant.h"

struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};

struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    void* pvData;
    SAFEARRAYBOUND rgsabound[1];  // cDims entries
};
using LPSAFEARRAY = SAFEARRAY*;

inline constexpr USHORT FADF_AUTO = 0x0001;
inline constexpr USHORT FADF_STATIC = 0x0002;
inline constexpr USHORT FADF_EMBEDDED = 0x0004;
inline constexpr USHORT FADF_FIXEDSIZE = 0x0010;
inline constexpr USHORT FADF_RECORD = 0x0020;
inline constexpr USHORT FADF_HAVEIID = 0x0040;
inline constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
inline constexpr USHORT FADF_BSTR = 0x0100;
inline constexpr USHORT FADF_UNKNOWN = 0x0200;
inline constexpr USHORT FADF_DISPATCH = 0x0400;
inline constexpr USHORT FADF_VARIANT = 0x0800;
inline constexpr USHORT FADF_RESERVED = 0xF008;

namespace kv::com {
inline constexpr USHORT kMaxSafeArrayDims = 8;
}

// Element types: VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_INT, VT_UINT, VT_I8,
// VT_UI8, VT_R4, VT_R8, VT_CY, VT_DATE, VT_BSTR, VT_BOOL, VT_ERROR, VT_VARIANT,
// VT_UNKNOWN, VT_DISPATCH, VT_DECIMAL. Null for another type, no or too many dimensions,
// or a size beyond 2 GiB. Elements start zeroed (empty VARIANTs, null BSTRs).
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* rgsabound);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
// Clears the elements (BSTRs freed, VARIANTs cleared, interfaces released) and frees.
HRESULT SafeArrayDestroy(SAFEARRAY* psa);
UINT SafeArrayGetDim(SAFEARRAY* psa);
UINT SafeArrayGetElemsize(SAFEARRAY* psa);
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);
HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);
// GetElement copies out (a new BSTR, a copied VARIANT, an AddRef'd interface) into `pv`,
// taken as uninitialised memory; PutElement copies in and frees what the element held
// (`pv` is the BSTR or interface pointer itself for VT_BSTR, VT_UNKNOWN and VT_DISPATCH,
// and points at the value for every other type).
HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv);
HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv);
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const LONG* rgIndices, void** ppvData);
HRESULT SafeArrayLock(SAFEARRAY* psa);
HRESULT SafeArrayUnlock(SAFEARRAY* psa);
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
// New bounds for the last dimension; elements beyond a shrunk bound are cleared,
// new elements start zeroed.
HRESULT SafeArrayRedim(SAFEARRAY* psa, const SAFEARRAYBOUND* psaboundNew);
// Deep copy (as SafeArrayPutElement copies); a null source gives a null copy.
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);
