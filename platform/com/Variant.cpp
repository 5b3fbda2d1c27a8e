/*
 * Manages the life of VARIANT values: setting them empty, releasing what they own, copying them
 * deeply or through a reference, and wrapping one in an owning C++ class. The tag vt decides
 * ownership: a BSTR, array or interface pointer belongs to the VARIANT, while with VT_BYREF the
 * target belongs to someone else. Copying clears the destination first, which therefore has to be
 * initialised beforehand. The Variant class builds on these functions; its moves take over the
 * bits and then reset the source, so that one owner remains.
 */
#include "platform/com/Variant.h"

#include "platform/com/SafeArray.h"
#include "platform/com/TypeSizes.h"

#include <cstring>

// IDispatch derives from IUnknown alone, so a VT_DISPATCH value is reached through
// punkVal for its reference count, as on Windows.

namespace {

bool isValueType(VARTYPE base)
{
    switch (base) {
    case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_BSTR:
    case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_UNKNOWN: case VT_DECIMAL: case VT_I1:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
        return true;
    default:
        return false;
    }
}

// The types a VARIANT may hold.
bool isValidVariantType(VARTYPE vt)
{
    // The low 12 bits name the type and the high bits are flags, so 0x2003 splits into VT_I4 and
    // VT_ARRAY. VT_VARIANT is accepted behind a reference or as an array element but not alone;
    // VT_VECTOR and VT_RESERVED end in the default and are refused.
    const VARTYPE base = vt & VT_TYPEMASK;
    switch (vt & ~VT_TYPEMASK) {
    case 0:
        return base == VT_EMPTY || base == VT_NULL || isValueType(base);
    case VT_BYREF:
        return base == VT_VARIANT || isValueType(base);
    case VT_ARRAY:
    case VT_ARRAY | VT_BYREF:
        return base == VT_VARIANT || isValueType(base);
    default:
        return false;
    }
}

// Fills an initialised `dest` with a copy of the value `src` refers to (not VT_BYREF).
HRESULT copyValue(VARIANT* dest, const VARIANT* src)
{
    *dest = *src;
    // The bitwise copy above shares the source's pointers. An owned pointer has to be duplicated
    // or AddRef'd below, or both VARIANTs would release it.
    if (src->vt & VT_ARRAY)
        return SafeArrayCopy(src->parray, &dest->parray);
    switch (src->vt) {
    case VT_BSTR:
        if (src->bstrVal) {
            // Copies by byte length rather than up to a terminator, so embedded zeros and odd byte
            // counts survive.
            dest->bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(src->bstrVal),
                                                  SysStringByteLen(src->bstrVal));
            if (!dest->bstrVal) {
                dest->vt = VT_EMPTY;
                return E_OUTOFMEMORY;
            }
        }
        break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
        if (src->punkVal)
            src->punkVal->AddRef();
        break;
    default:
        break;
    }
    return S_OK;
}

// Reads what a VT_BYREF source points to into `value` (not owning: no copies made).
HRESULT dereference(const VARIANT* src, VARIANT* value)
{
    const VARTYPE base = src->vt & ~VT_BYREF;
    if (!src->byref)
        return E_INVALIDARG;
    if (base == VT_VARIANT) {
        // A reference to a VARIANT that is itself a reference to a VARIANT is refused, so two of
        // them pointing at each other cannot cause a loop.
        if (src->pvarVal->vt == (VT_VARIANT | VT_BYREF))
            return E_INVALIDARG;
        *value = *src->pvarVal;
        return S_OK;
    }
    VariantInit(value);
    if (base == VT_DECIMAL) {
        value->decVal = *src->pdecVal;
    } else if (base & VT_ARRAY) {
        value->parray = *src->pparray;
    } else if (base == VT_BSTR) {
        value->bstrVal = *src->pbstrVal;
    } else if (base == VT_UNKNOWN || base == VT_DISPATCH) {
        value->punkVal = *src->ppunkVal;
    } else {
        // Copies just the width of the type, such as 2 bytes for VT_I2; the rest stays zero from
        // VariantInit.
        std::memcpy(&value->llVal, src->byref, kv::com::plainValueSize(base));
    }
    // Set last because decVal overlays the tag: assigning a DECIMAL overwrites vt with its
    // wReserved field.
    value->vt = base;
    return S_OK;
}

}  // namespace

void VariantInit(VARIANTARG* pvarg)
{
    pvarg->vt = VT_EMPTY;
    pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
    pvarg->llVal = 0;
    pvarg->pRecInfo = nullptr;
}

HRESULT VariantClear(VARIANTARG* pvarg)
{
    if (!pvarg)
        return E_INVALIDARG;
    if (!isValidVariantType(pvarg->vt))
        return DISP_E_BADVARTYPE;
    if (!(pvarg->vt & VT_BYREF)) {
        if (pvarg->vt & VT_ARRAY) {
            // A locked array makes this fail. Returning before VariantInit keeps vt and the
            // pointer, so the caller still owns the array and can try again.
            if (const HRESULT hr = SafeArrayDestroy(pvarg->parray); FAILED(hr))
                return hr;
        } else if (pvarg->vt == VT_BSTR) {
            SysFreeString(pvarg->bstrVal);
        } else if ((pvarg->vt == VT_UNKNOWN || pvarg->vt == VT_DISPATCH) && pvarg->punkVal) {
            pvarg->punkVal->Release();
        }
    }
    VariantInit(pvarg);
    return S_OK;
}

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc)
{
    if (!pvargDest || !pvargSrc)
        return E_INVALIDARG;
    if (pvargDest == pvargSrc)
        return S_OK;
    if (!isValidVariantType(pvargSrc->vt))
        return DISP_E_BADVARTYPE;
    if (const HRESULT hr = VariantClear(pvargDest); FAILED(hr))
        return hr;
    if (pvargSrc->vt & VT_BYREF) {
        *pvargDest = *pvargSrc;
        return S_OK;
    }
    return copyValue(pvargDest, pvargSrc);
}

HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc)
{
    if (!pvarDest || !pvargSrc)
        return E_INVALIDARG;
    if (!(pvargSrc->vt & VT_BYREF))
        return VariantCopy(pvarDest, pvargSrc);
    if (!isValidVariantType(pvargSrc->vt))
        return DISP_E_BADVARTYPE;
    VARIANT referenced;
    if (const HRESULT hr = dereference(pvargSrc, &referenced); FAILED(hr))
        return hr;
    // Copy first: the destination may be the source itself.
    VARIANT copy;
    VariantInit(&copy);
    if (const HRESULT hr = copyValue(&copy, &referenced); FAILED(hr))
        return hr;
    // Clearing waits until the copy exists because the source may refer to the destination: with
    // pvarVal equal to pvarDest, clearing first would free the BSTR about to be copied. If the
    // clear fails, the finished copy has no other owner and is released here.
    if (const HRESULT hr = VariantClear(pvarDest); FAILED(hr)) {
        VariantClear(&copy);
        return hr;
    }
    *pvarDest = copy;
    return S_OK;
}

namespace kv::com {

Variant::Variant(const VARIANT& other)
{
    VariantInit(this);
    // VariantCopy clears its destination, so the VariantInit before it is needed to give it a
    // valid vt. After a failure the VT_ERROR value owns nothing, which leaves the destructor
    // nothing to release.
    if (const HRESULT hr = VariantCopy(this, &other); FAILED(hr)) {
        vt = VT_ERROR;
        scode = hr;
    }
}

// Assigns through the base type to copy the raw bits instead of calling the class's own operator=,
// which would clear and deep-copy. Resetting the source prevents a second release.
Variant::Variant(Variant&& other) noexcept
{
    *static_cast<VARIANT*>(this) = other;
    VariantInit(&other);
}

Variant::Variant(bool value)
{
    VariantInit(this);
    vt = VT_BOOL;
    boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

Variant::Variant(std::int8_t value)
{
    VariantInit(this);
    vt = VT_I1;
    cVal = static_cast<char>(value);
}

Variant::Variant(std::uint8_t value)
{
    VariantInit(this);
    vt = VT_UI1;
    bVal = value;
}

Variant::Variant(std::int16_t value)
{
    VariantInit(this);
    vt = VT_I2;
    iVal = value;
}

Variant::Variant(std::uint16_t value)
{
    VariantInit(this);
    vt = VT_UI2;
    uiVal = value;
}

Variant::Variant(std::int32_t value, VARTYPE type)
{
    VariantInit(this);
    // A type other than VT_INT or VT_ERROR becomes VT_I4. One store serves all three, since intVal
    // and scode share the place of lVal.
    vt = (type == VT_INT || type == VT_ERROR) ? type : VARTYPE{VT_I4};
    lVal = value;
}

Variant::Variant(std::uint32_t value, VARTYPE type)
{
    VariantInit(this);
    vt = type == VT_UINT ? VT_UINT : VT_UI4;
    ulVal = value;
}

Variant::Variant(std::int64_t value)
{
    VariantInit(this);
    vt = VT_I8;
    llVal = value;
}

Variant::Variant(std::uint64_t value)
{
    VariantInit(this);
    vt = VT_UI8;
    ullVal = value;
}

Variant::Variant(float value)
{
    VariantInit(this);
    vt = VT_R4;
    fltVal = value;
}

Variant::Variant(double value, VARTYPE type)
{
    VariantInit(this);
    vt = type == VT_DATE ? VT_DATE : VT_R8;
    dblVal = value;
}

Variant::Variant(CY value)
{
    VariantInit(this);
    vt = VT_CY;
    cyVal = value;
}

// Null is replaced because a string_view cannot be built from a null character pointer.
Variant::Variant(const OLECHAR* text) : Variant(std::u16string_view(text ? text : u"")) {}

Variant::Variant(std::u16string_view text)
{
    VariantInit(this);
    vt = VT_BSTR;
    // detach hands the BSTR over from the temporary; VariantClear frees it later.
    bstrVal = Bstr(text).detach();
    if (!bstrVal) {
        vt = VT_ERROR;
        scode = E_OUTOFMEMORY;
    }
}

Variant::Variant(const Bstr& text)
{
    VariantInit(this);
    vt = VT_BSTR;
    bstrVal = text.copy();
}

Variant::Variant(const char* utf8) : Variant(std::string_view(utf8 ? utf8 : "")) {}

Variant::Variant(std::string_view utf8)
{
    VariantInit(this);
    vt = VT_BSTR;
    bstrVal = Bstr::fromUtf8(utf8).detach();
    if (!bstrVal) {
        vt = VT_ERROR;
        scode = E_OUTOFMEMORY;
    }
}

Variant::Variant(IUnknown* object)
{
    VariantInit(this);
    vt = VT_UNKNOWN;
    punkVal = object;
    if (punkVal)
        punkVal->AddRef();
}

Variant::Variant(IDispatch* object)
{
    VariantInit(this);
    vt = VT_DISPATCH;
    pdispVal = object;
    // punkVal reads the same union slot as pdispVal.
    if (punkVal)
        punkVal->AddRef();
}

Variant& Variant::operator=(const VARIANT& other)
{
    if (const HRESULT hr = VariantCopy(this, &other); FAILED(hr)) {
        VariantClear(this);
        vt = VT_ERROR;
        scode = hr;
    }
    return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept
{
    // On self-assignment the clear would destroy the value about to be moved.
    if (this != &other) {
        VariantClear(this);
        *static_cast<VARIANT*>(this) = other;
        VariantInit(&other);
    }
    return *this;
}

HRESULT Variant::copy(const VARIANT* source)
{
    return source ? VariantCopy(this, source) : E_POINTER;
}

HRESULT Variant::changeType(VARTYPE type, const VARIANT* source, USHORT flags)
{
    // In-place use works because VariantChangeType converts a copy; when it fails, this value
    // stays as it was.
    return VariantChangeType(this, source ? source : this, flags, type);
}

HRESULT Variant::detach(VARIANT* dest)
{
    if (!dest)
        return E_POINTER;
    if (dest == this)
        return S_OK;
    // The destination must be initialised, as its old contents are released. If that fails, this
    // object keeps its value.
    if (const HRESULT hr = VariantClear(dest); FAILED(hr))
        return hr;
    *dest = *this;
    VariantInit(this);
    return S_OK;
}

HRESULT Variant::attach(VARIANT* source)
{
    if (!source)
        return E_POINTER;
    if (source == this)
        return S_OK;
    if (const HRESULT hr = clear(); FAILED(hr))
        return hr;
    *static_cast<VARIANT*>(this) = *source;
    VariantInit(source);
    return S_OK;
}

}  // namespace kv::com
