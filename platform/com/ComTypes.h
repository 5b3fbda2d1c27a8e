// The basic vocabulary of COM and OLE automation: integer types, HRESULTs with the
// standard codes, GUIDs, IUnknown and IClassFactory. Everything else in platform/com is
// written in these terms, and so are the components that speak COM to each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using USHORT = std::uint16_t;
using SHORT = std::int16_t;
using UINT = std::uint32_t;
using INT = std::int32_t;
using BOOL = std::int32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using HRESULT = std::int32_t;
using SCODE = std::int32_t;
using LCID = DWORD;
using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
// The arguments and result of a window message, pointer-sized.
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// An extent in pixels (or dialog units where the caller says so).
struct SIZE {
    LONG cx;
    LONG cy;
};

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

// The sign bit of an HRESULT is its severity, so a sign test suffices. S_FALSE (1) also counts as
// success; code that must tell it from S_OK has to compare the value.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// Severity goes to bit 31, the facility starts at bit 16 and the code takes the low 16 bits: (1,
// 7, 5) gives 0x80000000 | 0x00070000 | 0x0005 = 0x80070005, E_ACCESSDENIED. Only the code is
// masked, so a facility above 0x7FFF would spill into the severity bit.
constexpr HRESULT MAKE_HRESULT(unsigned severity, unsigned facility, unsigned code)
{
    return static_cast<HRESULT>((static_cast<std::uint32_t>(severity) << 31) |
                                (static_cast<std::uint32_t>(facility) << 16) |
                                static_cast<std::uint32_t>(code & 0xFFFF));
}
constexpr unsigned HRESULT_CODE(HRESULT hr) { return static_cast<std::uint32_t>(hr) & 0xFFFF; }
constexpr unsigned HRESULT_FACILITY(HRESULT hr) { return (static_cast<std::uint32_t>(hr) >> 16) & 0x1FFF; }
constexpr unsigned HRESULT_SEVERITY(HRESULT hr) { return static_cast<std::uint32_t>(hr) >> 31; }

constexpr unsigned SEVERITY_SUCCESS = 0;
constexpr unsigned SEVERITY_ERROR = 1;
constexpr unsigned FACILITY_NULL = 0;
constexpr unsigned FACILITY_RPC = 1;
constexpr unsigned FACILITY_DISPATCH = 2;
constexpr unsigned FACILITY_STORAGE = 3;
constexpr unsigned FACILITY_ITF = 4;
constexpr unsigned FACILITY_WIN32 = 7;

// Zero stays S_OK, and a value already negative as an HRESULT passes unchanged, so converting
// twice does no harm. Other errors keep their low 16 bits under FACILITY_WIN32: 14 becomes
// 0x8007000E, E_OUTOFMEMORY.
constexpr HRESULT HRESULT_FROM_WIN32(std::uint32_t error)
{
    return static_cast<HRESULT>(error) <= 0
               ? static_cast<HRESULT>(error)
               : static_cast<HRESULT>((error & 0x0000FFFF) | (FACILITY_WIN32 << 16) | 0x80000000);
}

// The u suffix is pasted onto the value, which must therefore be a bare literal and not an
// expression. The cast then turns codes from 0x80000000 up into negative numbers, as FAILED
// expects.
#define KV_HR(name, value) inline constexpr HRESULT name = static_cast<HRESULT>(value##u)

KV_HR(S_OK, 0x00000000);
KV_HR(S_FALSE, 0x00000001);
KV_HR(E_NOTIMPL, 0x80004001);
KV_HR(E_NOINTERFACE, 0x80004002);
KV_HR(E_POINTER, 0x80004003);
KV_HR(E_ABORT, 0x80004004);
KV_HR(E_FAIL, 0x80004005);
KV_HR(E_PENDING, 0x8000000A);
KV_HR(E_UNEXPECTED, 0x8000FFFF);
KV_HR(E_ACCESSDENIED, 0x80070005);
KV_HR(E_HANDLE, 0x80070006);
KV_HR(E_OUTOFMEMORY, 0x8007000E);
KV_HR(E_INVALIDARG, 0x80070057);

KV_HR(CLASS_E_NOAGGREGATION, 0x80040110);
KV_HR(CLASS_E_CLASSNOTAVAILABLE, 0x80040111);
KV_HR(CLASS_E_NOTLICENSED, 0x80040112);

KV_HR(REGDB_E_READREGDB, 0x80040150);
KV_HR(REGDB_E_WRITEREGDB, 0x80040151);
KV_HR(REGDB_E_KEYMISSING, 0x80040152);
KV_HR(REGDB_E_INVALIDVALUE, 0x80040153);
KV_HR(REGDB_E_CLASSNOTREG, 0x80040154);
KV_HR(REGDB_E_IIDNOTREG, 0x80040155);

KV_HR(CO_E_NOTINITIALIZED, 0x800401F0);
KV_HR(CO_E_ALREADYINITIALIZED, 0x800401F1);
KV_HR(CO_E_CLASSSTRING, 0x800401F3);
KV_HR(CO_E_APPNOTFOUND, 0x800401F5);
KV_HR(CO_E_DLLNOTFOUND, 0x800401F8);
KV_HR(CO_E_ERRORINDLL, 0x800401F9);
KV_HR(CO_E_OBJNOTCONNECTED, 0x800401FD);

KV_HR(DISP_E_UNKNOWNINTERFACE, 0x80020001);
KV_HR(DISP_E_MEMBERNOTFOUND, 0x80020003);
KV_HR(DISP_E_PARAMNOTFOUND, 0x80020004);
KV_HR(DISP_E_TYPEMISMATCH, 0x80020005);
KV_HR(DISP_E_UNKNOWNNAME, 0x80020006);
KV_HR(DISP_E_NONAMEDARGS, 0x80020007);
KV_HR(DISP_E_BADVARTYPE, 0x80020008);
KV_HR(DISP_E_EXCEPTION, 0x80020009);
KV_HR(DISP_E_OVERFLOW, 0x8002000A);
KV_HR(DISP_E_BADINDEX, 0x8002000B);
KV_HR(DISP_E_UNKNOWNLCID, 0x8002000C);
KV_HR(DISP_E_ARRAYISLOCKED, 0x8002000D);
KV_HR(DISP_E_BADPARAMCOUNT, 0x8002000E);
KV_HR(DISP_E_PARAMNOTOPTIONAL, 0x8002000F);
KV_HR(DISP_E_NOTACOLLECTION, 0x80020011);
KV_HR(DISP_E_DIVBYZERO, 0x80020012);

KV_HR(CONNECT_E_NOCONNECTION, 0x80040200);
KV_HR(CONNECT_E_ADVISELIMIT, 0x80040201);
KV_HR(CONNECT_E_CANNOTCONNECT, 0x80040202);

// Has the same number as CONNECT_E_ADVISELIMIT. Codes of FACILITY_ITF get their meaning from the
// interface that returned them, so these two cannot be told apart by value, and one switch cannot
// have a case for both.
KV_HR(SELFREG_E_CLASS, 0x80040201);

KV_HR(STG_E_INVALIDFUNCTION, 0x80030001);
KV_HR(STG_E_FILENOTFOUND, 0x80030002);
KV_HR(STG_E_FILEALREADYEXISTS, 0x80030050);
KV_HR(STG_E_ACCESSDENIED, 0x80030005);
KV_HR(STG_E_INVALIDPOINTER, 0x80030009);
KV_HR(STG_E_WRITEFAULT, 0x8003001D);
KV_HR(STG_E_READFAULT, 0x8003001E);
KV_HR(STG_E_MEDIUMFULL, 0x80030070);
KV_HR(STG_E_INVALIDPARAMETER, 0x80030057);

#undef KV_HR

// Globally unique identifiers, laid out as on Windows (the byte order of a stream or
// registry form relies on it).
struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];

    friend constexpr bool operator==(const GUID& a, const GUID& b)
    {
        if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
            return false;
        for (int i = 0; i < 8; ++i)
            if (a.Data4[i] != b.Data4[i])
                return false;
        return true;
    }
    // Compares field values and then the bytes of Data4, consistent with operator==. A raw memory
    // comparison would sort differently on a little-endian machine: a Data1 of 1 comes before 256
    // here, though its first byte in memory is the larger.
    friend constexpr bool operator<(const GUID& a, const GUID& b)
    {
        if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
        if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
        if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
        for (int i = 0; i < 8; ++i)
            if (a.Data4[i] != b.Data4[i])
                return a.Data4[i] < b.Data4[i];
        return false;
    }
};
static_assert(sizeof(GUID) == 16);

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline constexpr GUID GUID_NULL{};
inline constexpr IID IID_NULL{};
inline constexpr CLSID CLSID_NULL{};

namespace kv::com {

namespace detail {
// In a constant expression, reaching the throw is a compile error, which is how a bad digit in a
// GUID literal gets reported. In a call made at run time it would throw a const char*.
constexpr std::uint32_t hexDigit(char c)
{
    return (c >= '0' && c <= '9')   ? static_cast<std::uint32_t>(c - '0')
           : (c >= 'a' && c <= 'f') ? static_cast<std::uint32_t>(c - 'a' + 10)
           : (c >= 'A' && c <= 'F') ? static_cast<std::uint32_t>(c - 'A' + 10)
                                    : throw "not a hexadecimal digit";
}
// Each digit shifts the earlier ones up by four bits: "C0" gives 12, then 12 * 16 + 0 = 192. Eight
// digits fill the result; with more, the leading ones would be shifted out.
constexpr std::uint32_t hexField(const char* s, int digits)
{
    std::uint32_t v = 0;
    for (int i = 0; i < digits; ++i)
        v = (v << 4) | hexDigit(s[i]);
    return v;
}
}  // namespace detail

// A GUID from its text "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", at compile time.
// (Text from outside is parsed at run time by CLSIDFromString / IIDFromString.)
template <std::size_t N>
constexpr GUID guid(const char (&s)[N])
{
    // 36 characters plus the terminating null, which the array size counts.
    static_assert(N == 37, "a GUID literal has the form XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX");
    if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-')
        throw "a GUID literal has the form XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX";
    GUID g{};
    g.Data1 = detail::hexField(s, 8);
    g.Data2 = static_cast<std::uint16_t>(detail::hexField(s + 9, 4));
    g.Data3 = static_cast<std::uint16_t>(detail::hexField(s + 14, 4));
    // From here the text is read byte by byte, not as whole numbers. For IUnknown's identifier,
    // offset 19 gives 0xC0 for Data4[0], and the last pass of the loop reads offset 24 + 2 * 5 =
    // 34, giving 0x46 for Data4[7].
    g.Data4[0] = static_cast<std::uint8_t>(detail::hexField(s + 19, 2));
    g.Data4[1] = static_cast<std::uint8_t>(detail::hexField(s + 21, 2));
    for (int i = 0; i < 6; ++i)
        g.Data4[2 + i] = static_cast<std::uint8_t>(detail::hexField(s + 24 + 2 * i, 2));
    return g;
}

// The interface identifier of an interface type: every interface declares `kIid`.
template <class Interface>
constexpr const IID& iidOf()
{
    // A derived interface that omits its own kIid would still compile, since the name is found in
    // its base, and would then be identified as the base.
    return Interface::kIid;
}

}  // namespace kv::com

template <>
struct std::hash<GUID> {
    std::size_t operator()(const GUID& g) const noexcept
    {
        // Data1 to Data3 fill 64 bits exactly, and Data4 fills another 64. Multiplying b before
        // the XOR keeps equal halves from cancelling to zero, and as the multiplier is odd,
        // different Data4 values stay different.
        std::uint64_t a = (std::uint64_t{g.Data1} << 32) | (std::uint64_t{g.Data2} << 16) | g.Data3;
        std::uint64_t b = 0;
        for (int i = 0; i < 8; ++i)
            b = (b << 8) | g.Data4[i];
        return std::hash<std::uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull));
    }
};

// Declares an interface's identifier inside its struct and as the IID_<name> constant.
#define KV_INTERFACE_IID(text) static constexpr IID kIid = ::kv::com::guid(text)

struct IUnknown {
    KV_INTERFACE_IID("00000000-0000-0000-C000-000000000046");
    // The declaration order is the vtable order, which separately built components rely on:
    // reordering or inserting a method here would shift the slots of each interface derived from
    // this one.
    virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    // A virtual destructor would add vtable entries ahead of the methods of derived interfaces.
    // Being protected, this one makes delete through an IUnknown pointer a compile error.
    ~IUnknown() = default;  // objects are destroyed by Release, never through an interface
};
inline constexpr const IID& IID_IUnknown = IUnknown::kIid;

struct IClassFactory : IUnknown {
    KV_INTERFACE_IID("00000001-0000-0000-C000-000000000046");
    virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    virtual HRESULT LockServer(BOOL fLock) = 0;

protected:
    ~IClassFactory() = default;
};
inline constexpr const IID& IID_IClassFactory = IClassFactory::kIid;
