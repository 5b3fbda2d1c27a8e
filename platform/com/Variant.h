// VARIANT: the self-describing value of OLE automation, laid out as on 64-bit Windows
// (24 bytes; DECIMAL overlays the whole value), with the Windows field names.
#pragma once

#include "platform/com/Bstr.h"
#include "platform/com/ComTypes.h"

#include <cstdint>
#include <string_view>

struct IDispatch;    // platform/com/Dispatch.h
struct IRecordInfo;  // never defined: records are not supported
struct SAFEARRAY;    // platform/com/SafeArray.h

using VARTYPE = unsigned short;
using VARIANT_BOOL = short;
using DATE = double;  // days since 1899-12-30; see platform/com/OleDate.h

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_HRESULT = 25,
    VT_PTR = 26,
    VT_SAFEARRAY = 27,
    VT_CARRAY = 28,
    VT_USERDEFINED = 29,
    VT_LPSTR = 30,
    VT_LPWSTR = 31,
    VT_RECORD = 36,
    VT_INT_PTR = 37,
    VT_UINT_PTR = 38,
    VT_FILETIME = 64,
    VT_BLOB = 65,
    VT_STREAM = 66,
    VT_STORAGE = 67,
    VT_STREAMED_OBJECT = 68,
    VT_STORED_OBJECT = 69,
    VT_BLOB_OBJECT = 70,
    VT_CF = 71,
    VT_CLSID = 72,
    VT_VERSIONED_STREAM = 73,
    VT_BSTR_BLOB = 0x0FFF,
    VT_VECTOR = 0x1000,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_RESERVED = 0x8000,
    VT_ILLEGAL = 0xFFFF,
    VT_ILLEGALMASKED = 0x0FFF,
    VT_TYPEMASK = 0x0FFF,
};

// Currency: a 64-bit integer scaled by 10000.
union CY {
    struct {
        ULONG Lo;
        LONG Hi;
    };
    LONGLONG int64;
};
static_assert(sizeof(CY) == 8);

// 96-bit integer with a decimal scale (0..28) and a sign byte (0x80 = negative).
struct DECIMAL {
    USHORT wReserved;
    union {
        struct {
            BYTE scale;
            BYTE sign;
        };
        USHORT signscale;
    };
    ULONG Hi32;
    union {
        struct {
            ULONG Lo32;
            ULONG Mid32;
        };
        ULONGLONG Lo64;
    };
};
static_assert(sizeof(DECIMAL) == 16);
inline constexpr BYTE DECIMAL_NEG = 0x80;

struct VARIANT {
    union {
        struct {
            VARTYPE vt;
            WORD wReserved1;
            WORD wReserved2;
            WORD wReserved3;
            union {
                LONGLONG llVal;
                LONG lVal;
                BYTE bVal;
                SHORT iVal;
                float fltVal;
                double dblVal;
                VARIANT_BOOL boolVal;
                SCODE scode;
                CY cyVal;
                DATE date;
                BSTR bstrVal;
                IUnknown* punkVal;
                IDispatch* pdispVal;
                SAFEARRAY* parray;
                BYTE* pbVal;
                SHORT* piVal;
                LONG* plVal;
                LONGLONG* pllVal;
                float* pfltVal;
                double* pdblVal;
                VARIANT_BOOL* pboolVal;
                SCODE* pscode;
                CY* pcyVal;
                DATE* pdate;
                BSTR* pbstrVal;
                IUnknown** ppunkVal;
                IDispatch** ppdispVal;
                SAFEARRAY** pparray;
                VARIANT* pvarVal;
                void* byref;
                char cVal;
                USHORT uiVal;
                ULONG ulVal;
                ULONGLONG ullVal;
                INT intVal;
                UINT uintVal;
                DECIMAL* pdecVal;
                char* pcVal;
                USHORT* puiVal;
                ULONG* pulVal;
                ULONGLONG* pullVal;
                INT* pintVal;
                UINT* puintVal;
                struct {
                    void* pvRecord;
                    IRecordInfo* pRecInfo;
                };
            };
        };
        DECIMAL decVal;
    };
};
static_assert(sizeof(VARIANT) == 24);
using VARIANTARG = VARIANT;

// VariantChangeType(Ex) flags.
inline constexpr USHORT VARIANT_NOVALUEPROP = 0x01;    // do not ask an object for its value
inline constexpr USHORT VARIANT_ALPHABOOL = 0x02;      // booleans as "True"/"False"
inline constexpr USHORT VARIANT_NOUSEROVERRIDE = 0x04;  // accepted; there are no user settings
inline constexpr USHORT VARIANT_LOCALBOOL = 0x10;      // same as VARIANT_ALPHABOOL here

void VariantInit(VARIANTARG* pvarg);
// Releases interfaces, frees BSTRs and arrays it owns (never what a VT_BYREF points to),
// leaves VT_EMPTY. DISP_E_BADVARTYPE for an unknown type, DISP_E_ARRAYISLOCKED.
HRESULT VariantClear(VARIANTARG* pvarg);
// Clears the destination, then copies deeply: BSTRs and arrays are duplicated,
// interfaces AddRef'd. VT_BYREF values copy the reference.
HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);
// As VariantCopy, but a VT_BYREF source is copied as the value it points to.
HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc);

// Converts pvarSrc to `vt` into pvargDest (which may be the same VARIANT).
//
// Numbers convert to numbers with range checks (DISP_E_OVERFLOW); fractions round to
// integers half to even (2.5 -> 2, 3.5 -> 4). VARIANT_BOOL true is -1 as a number; any
// non-zero number is true. VT_EMPTY gives 0, "" or false; VT_NULL converts only to
// VT_NULL or VT_EMPTY (else DISP_E_TYPEMISMATCH). VT_ERROR converts to and from VT_I4 only.
// VT_DECIMAL, VT_RECORD and VT_VARIANT are no conversion targets (DISP_E_BADVARTYPE).
//
// Text forms (the same for every LCID; the LCID is accepted and ignored):
//  - numbers are written in the C locale: integers in decimal, floating point in the
//    shortest form that reads back exactly ("0.1", "1E+20", "1.5E-07"), CY with up to
//    four decimals; infinities and NaN as "Infinity", "-Infinity", "NaN" (not read back).
//    Read: optional blanks, sign, digits with an optional decimal point,
//    optional exponent, optional blanks; anything else is DISP_E_TYPEMISMATCH.
//  - VT_BOOL is written "-1"/"0", or "True"/"False" with VARIANT_ALPHABOOL or
//    VARIANT_LOCALBOOL. Read: "True"/"False" in any case, or a number.
//  - VT_DATE is written "M/D/YYYY h:mm:ss AM" (US English, 12-hour clock); only the
//    date "M/D/YYYY" when the time is midnight, only the time "h:mm:ss AM" when the
//    date is 1899-12-30. Read: that form (with the seconds, the AM/PM marker or either
//    part optional; without a marker the hour counts 0..23), and ISO
//    "YYYY-MM-DD[ hh:mm[:ss]]" (also with "T" before the time).
// VT_UNKNOWN and VT_DISPATCH convert into each other by QueryInterface; a VT_DISPATCH
// converts to a value type through its value property (Invoke of DISPID_VALUE with
// DISPATCH_PROPERTYGET) unless VARIANT_NOVALUEPROP is given. VT_BYREF sources are read
// through the reference. The target may not be VT_BYREF or VT_ARRAY (except an array
// copied to its own type).
HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt);
HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID lcid, USHORT wFlags,
                            VARTYPE vt);

namespace kv::com {

// Owns the contents of one VARIANT, like ATL's CComVariant: it IS a VARIANT, so its
// address can be passed where a VARIANT* is expected. A failed copy leaves VT_ERROR
// holding the failure code.
class Variant : public VARIANT {
public:
    Variant() { VariantInit(this); }
    Variant(const VARIANT& other);
    Variant(const Variant& other) : Variant(static_cast<const VARIANT&>(other)) {}
    Variant(Variant&& other) noexcept;
    ~Variant() { VariantClear(this); }

    Variant(bool value);
    Variant(std::int8_t value);
    Variant(std::uint8_t value);
    Variant(std::int16_t value);
    Variant(std::uint16_t value);
    // `type` may be VT_I4, VT_INT or VT_ERROR.
    Variant(std::int32_t value, VARTYPE type = VT_I4);
    // `type` may be VT_UI4 or VT_UINT.
    Variant(std::uint32_t value, VARTYPE type = VT_UI4);
    Variant(std::int64_t value);
    Variant(std::uint64_t value);
    Variant(float value);
    // `type` may be VT_R8 or VT_DATE.
    Variant(double value, VARTYPE type = VT_R8);
    Variant(CY value);
    Variant(const OLECHAR* text);
    Variant(std::u16string_view text);
    Variant(const Bstr& text);
    Variant(const char* utf8);  // UTF-8 text
    Variant(std::string_view utf8);
    Variant(IUnknown* object);   // AddRef'd
    Variant(IDispatch* object);  // AddRef'd

    Variant& operator=(const VARIANT& other);
    Variant& operator=(const Variant& other) { return *this = static_cast<const VARIANT&>(other); }
    Variant& operator=(Variant&& other) noexcept;

    HRESULT clear() { return VariantClear(this); }
    HRESULT copy(const VARIANT* source);
    // Converts in place, or converts `source` into this VARIANT.
    HRESULT changeType(VARTYPE type, const VARIANT* source = nullptr, USHORT flags = 0);
    // Moves the value into `dest` (cleared first) and leaves this VT_EMPTY.
    HRESULT detach(VARIANT* dest);
    // Takes the value of `source` (left VT_EMPTY) after clearing this one.
    HRESULT attach(VARIANT* source);
};

}  // namespace kv::com
