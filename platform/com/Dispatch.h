// IDispatch (late-bound calls by DISPID) and its implementation from a per-class table
// of members instead of a type library.
//
//   class Thing : public ComObject<Thing, Entry<IThing>, Entry<IDispatch, IThing>>,
//                 public DispatchImpl<Thing, IThing> {
//   public:
//       static const DispatchTable& dispatchTable()
//       {
//           static const DispatchTable table{
//               propGet<&Thing::get_Visible>(1, u"Visible").types({VT_BOOL}),
//               propPut<&Thing::put_Visible>(1, u"Visible").types({VT_BOOL}),
//               method<&Thing::Find>(2, u"Find").optional({Variant(0)}),
//           };
//           return table;
//       }
//       ...
//   };
//
// Parameter types are deduced from the C++ signature: integers by width, float,
// double, CY, BSTR, VARIANT, enums (VT_I4), interface pointers (VT_DISPATCH for
// interfaces derived from IDispatch, else VT_UNKNOWN; arguments are queried for the
// declared interface). A pointer to one of these is an out parameter; the last one of a
// method or property get is its [out, retval], earlier ones are passed BYREF.
// VARIANT_BOOL and DATE share their C++ types with short and double: `types()` names
// them. `optional()` gives the defaults of the trailing optional parameters
// (`missingArgument()` passes a VARIANT parameter as missing).
//
// A member that fails makes Invoke return DISP_E_EXCEPTION, with EXCEPINFO.scode = the
// member's HRESULT and the texts of the error information it left on the thread.
#pragma once

#include "platform/com/ComTypes.h"
#include "platform/com/Variant.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

using DISPID = LONG;
using MEMBERID = DISPID;

inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;
inline constexpr DISPID DISPID_NEWENUM = -4;
inline constexpr DISPID DISPID_EVALUATE = -5;
inline constexpr DISPID DISPID_CONSTRUCTOR = -6;
inline constexpr DISPID DISPID_DESTRUCTOR = -7;
inline constexpr DISPID DISPID_COLLECT = -8;

// Stock properties and methods of controls.
inline constexpr DISPID DISPID_AUTOSIZE = -500;
inline constexpr DISPID DISPID_BACKCOLOR = -501;
inline constexpr DISPID DISPID_BACKSTYLE = -502;
inline constexpr DISPID DISPID_BORDERCOLOR = -503;
inline constexpr DISPID DISPID_BORDERSTYLE = -504;
inline constexpr DISPID DISPID_BORDERWIDTH = -505;
inline constexpr DISPID DISPID_DRAWMODE = -507;
inline constexpr DISPID DISPID_DRAWSTYLE = -508;
inline constexpr DISPID DISPID_DRAWWIDTH = -509;
inline constexpr DISPID DISPID_FILLCOLOR = -510;
inline constexpr DISPID DISPID_FILLSTYLE = -511;
inline constexpr DISPID DISPID_FONT = -512;
inline constexpr DISPID DISPID_FORECOLOR = -513;
inline constexpr DISPID DISPID_ENABLED = -514;
inline constexpr DISPID DISPID_HWND = -515;
inline constexpr DISPID DISPID_TABSTOP = -516;
inline constexpr DISPID DISPID_TEXT = -517;
inline constexpr DISPID DISPID_CAPTION = -518;
inline constexpr DISPID DISPID_BORDERVISIBLE = -519;
inline constexpr DISPID DISPID_APPEARANCE = -520;
inline constexpr DISPID DISPID_MOUSEPOINTER = -521;
inline constexpr DISPID DISPID_MOUSEICON = -522;
inline constexpr DISPID DISPID_PICTURE = -523;
inline constexpr DISPID DISPID_VALID = -524;
inline constexpr DISPID DISPID_READYSTATE = -525;
inline constexpr DISPID DISPID_REFRESH = -550;
inline constexpr DISPID DISPID_DOCLICK = -551;
inline constexpr DISPID DISPID_ABOUTBOX = -552;

// Ambient properties a container offers its controls.
inline constexpr DISPID DISPID_AMBIENT_BACKCOLOR = -701;
inline constexpr DISPID DISPID_AMBIENT_DISPLAYNAME = -702;
inline constexpr DISPID DISPID_AMBIENT_FONT = -703;
inline constexpr DISPID DISPID_AMBIENT_FORECOLOR = -704;
inline constexpr DISPID DISPID_AMBIENT_LOCALEID = -705;
inline constexpr DISPID DISPID_AMBIENT_USERMODE = -709;
inline constexpr DISPID DISPID_AMBIENT_APPEARANCE = -716;

inline constexpr WORD DISPATCH_METHOD = 0x1;
inline constexpr WORD DISPATCH_PROPERTYGET = 0x2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
inline constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

inline constexpr LCID LOCALE_USER_DEFAULT = 0x400;
inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x800;

// Arguments of Invoke: rgvarg holds them in reverse order (rgvarg[cArgs - 1] is the
// first); named arguments come first in rgvarg.
struct DISPPARAMS {
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void* pvReserved;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
    SCODE scode;
};

// Type information is never provided; the interface exists for the signatures only.
struct ITypeInfo : IUnknown {
    KV_INTERFACE_IID("00020401-0000-0000-C000-000000000046");

protected:
    ~ITypeInfo() = default;
};
inline constexpr const IID& IID_ITypeInfo = ITypeInfo::kIid;

struct IDispatch : IUnknown {
    KV_INTERFACE_IID("00020400-0000-0000-C000-000000000046");
    virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
    virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) = 0;
    virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                           VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;

protected:
    ~IDispatch() = default;
};
inline constexpr const IID& IID_IDispatch = IDispatch::kIid;

namespace kv::com {

struct DispatchParam {
    VARTYPE vt;      // VT_BYREF | type for an out parameter
    const IID* iid;  // an interface the argument is queried for (other than IUnknown/IDispatch)
};

// One row of a dispatch table: a get, put, putref or method bound to a C++ member.
struct DispatchMember {
    DISPID dispid;
    std::u16string_view name;
    WORD kind;                            // one of the DISPATCH_* flags
    std::vector<DispatchParam> params;    // in C++ order, without the result
    std::optional<DispatchParam> result;  // the [out, retval] parameter
    std::vector<Variant> defaults;        // of the trailing optional parameters
    // Calls the member with one VARIANT per parameter, then the result slot (BYREF).
    HRESULT (*call)(void* object, VARIANT* args);

    // Replaces the deduced types (parameters, then the result), keeping BYREF.
    DispatchMember types(std::initializer_list<VARTYPE> vts) &&;
    DispatchMember optional(std::initializer_list<Variant> values) &&;
};
using DispatchTable = std::vector<DispatchMember>;

// The value that stands for an omitted argument: VT_ERROR with DISP_E_PARAMNOTFOUND.
Variant missingArgument();

// IDispatch over a table; `object` is what the table's members are called on.
HRESULT dispatchIdsOfNames(const DispatchTable& table, REFIID riid, LPOLESTR* names, UINT count, DISPID* ids);
HRESULT dispatchInvoke(const DispatchTable& table, void* object, DISPID id, REFIID riid, WORD flags,
                       DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr);

namespace detail {

template <class T>
inline constexpr bool kIsInterfacePointer =
    std::is_pointer_v<T> && std::is_base_of_v<IUnknown, std::remove_pointer_t<T>>;

template <class T>
constexpr DispatchParam inParam()
{
    if constexpr (std::is_same_v<T, VARIANT>)
        return {VT_VARIANT, nullptr};
    else if constexpr (std::is_same_v<T, BSTR>)
        return {VT_BSTR, nullptr};
    else if constexpr (kIsInterfacePointer<T>) {
        using I = std::remove_pointer_t<T>;
        constexpr bool isDispatch = std::is_base_of_v<IDispatch, I>;
        constexpr bool plain = std::is_same_v<I, IUnknown> || std::is_same_v<I, IDispatch>;
        return {isDispatch ? VT_DISPATCH : VT_UNKNOWN, plain ? nullptr : &iidOf<I>()};
    } else if constexpr (std::is_same_v<T, CY>)
        return {VT_CY, nullptr};
    else if constexpr (std::is_same_v<T, float>)
        return {VT_R4, nullptr};
    else if constexpr (std::is_same_v<T, double>)
        return {VT_R8, nullptr};
    else if constexpr (std::is_enum_v<T>) {
        static_assert(sizeof(T) == 4, "automation enumerations are 32-bit");
        return {VT_I4, nullptr};
    } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        constexpr bool s = std::is_signed_v<T>;
        switch (sizeof(T)) {
        case 1: return {s ? VT_I1 : VT_UI1, nullptr};
        case 2: return {s ? VT_I2 : VT_UI2, nullptr};
        case 4: return {s ? VT_I4 : VT_UI4, nullptr};
        default: return {s ? VT_I8 : VT_UI8, nullptr};
        }
    } else
        static_assert(sizeof(T) == 0, "no automation type for this parameter");
}

// A pointer to an automation type (an out parameter), as opposed to BSTR and interfaces.
template <class T>
inline constexpr bool kIsOut = std::is_pointer_v<T> && !std::is_same_v<T, BSTR> && !kIsInterfacePointer<T>;

template <class T>
constexpr DispatchParam param()
{
    if constexpr (kIsOut<T>) {
        DispatchParam p = inParam<std::remove_pointer_t<T>>();
        return {static_cast<VARTYPE>(p.vt | VT_BYREF), p.iid};
    } else
        return inParam<T>();
}

// The C++ argument held by a prepared VARIANT.
template <class T>
T argument(VARIANT& v)
{
    if constexpr (std::is_same_v<T, VARIANT>)
        return v;
    else if constexpr (std::is_same_v<T, BSTR>)
        return v.bstrVal;
    else if constexpr (kIsInterfacePointer<T>)
        return static_cast<T>(v.punkVal);
    else if constexpr (std::is_pointer_v<T>)
        return static_cast<T>(v.byref);
    else {
        T value;
        std::memcpy(&value, &v.llVal, sizeof(T));
        return value;
    }
}

template <class M>
struct MemberTraits;
template <class C, class... A>
struct MemberTraits<HRESULT (C::*)(A...)> {
    using Class = C;
    using Args = std::tuple<A...>;
};

template <class Derived, auto Member>
HRESULT callMember(void* object, VARIANT* args)
{
    using Traits = MemberTraits<decltype(Member)>;
    using Args = typename Traits::Args;
    auto* self = static_cast<typename Traits::Class*>(static_cast<Derived*>(object));
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (self->*Member)(argument<std::tuple_element_t<I, Args>>(args[I])...);
    }(std::make_index_sequence<std::tuple_size_v<Args>>{});
}

template <class Derived, auto Member, WORD Kind>
DispatchMember bindMember(DISPID id, std::u16string_view name)
{
    using Args = typename MemberTraits<decltype(Member)>::Args;
    constexpr std::size_t count = std::tuple_size_v<Args>;
    static_assert(Kind != DISPATCH_PROPERTYGET || count > 0, "a property get ends with its result");
    DispatchMember m{id, name, Kind, {}, std::nullopt, {}, &callMember<Derived, Member>};
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (m.params.push_back(param<std::tuple_element_t<I, Args>>()), ...);
    }(std::make_index_sequence<count>{});
    if constexpr (count > 0) {
        using Last = std::tuple_element_t<count - 1, Args>;
        static_assert(Kind != DISPATCH_PROPERTYGET || kIsOut<Last>, "a property get ends with its result");
        if constexpr ((Kind == DISPATCH_METHOD || Kind == DISPATCH_PROPERTYGET) && kIsOut<Last>) {
            m.result = m.params.back();
            m.params.pop_back();
        }
    }
    return m;
}

}  // namespace detail

// IDispatch for `Interface` (a dual interface, or IDispatch itself) from
// Derived::dispatchTable(), which must be accessible to this base.
template <class Derived, class Interface = IDispatch>
class DispatchImpl : public Interface {
public:
    HRESULT GetTypeInfoCount(UINT* pctinfo) override
    {
        if (!pctinfo)
            return E_POINTER;
        *pctinfo = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override
    {
        if (!ppTInfo)
            return E_POINTER;
        *ppTInfo = nullptr;
        return DISP_E_BADINDEX;
    }
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) override
    {
        return dispatchIdsOfNames(Derived::dispatchTable(), riid, rgszNames, cNames, rgDispId);
    }
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override
    {
        return dispatchInvoke(Derived::dispatchTable(), static_cast<Derived*>(this), dispIdMember, riid, wFlags,
                              pDispParams, pVarResult, pExcepInfo, puArgErr);
    }

protected:
    template <auto Member>
    static DispatchMember method(DISPID id, std::u16string_view name)
    {
        return detail::bindMember<Derived, Member, DISPATCH_METHOD>(id, name);
    }
    template <auto Member>
    static DispatchMember propGet(DISPID id, std::u16string_view name)
    {
        return detail::bindMember<Derived, Member, DISPATCH_PROPERTYGET>(id, name);
    }
    template <auto Member>
    static DispatchMember propPut(DISPID id, std::u16string_view name)
    {
        return detail::bindMember<Derived, Member, DISPATCH_PROPERTYPUT>(id, name);
    }
    template <auto Member>
    static DispatchMember propPutRef(DISPID id, std::u16string_view name)
    {
        return detail::bindMember<Derived, Member, DISPATCH_PROPERTYPUTREF>(id, name);
    }
};

}  // namespace kv::com
