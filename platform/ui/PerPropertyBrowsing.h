// IPerPropertyBrowsing: how a property browser shows a control's properties, offers
// their predefined values, and finds each property's page.
#pragma once

#include "platform/com/Dispatch.h"

struct CALPOLESTR {
    ULONG cElems;
    LPOLESTR* pElems;  // CoTaskMemAlloc'd, as is each string
};

struct CADWORD {
    ULONG cElems;
    DWORD* pElems;  // CoTaskMemAlloc'd
};

inline constexpr HRESULT PERPROP_E_NOPAGEAVAILABLE = static_cast<HRESULT>(0x80040200u);

struct IPerPropertyBrowsing : IUnknown {
    KV_INTERFACE_IID("376BD3AA-3845-101B-84ED-08002B2EC713");
    virtual HRESULT GetDisplayString(DISPID dispID, BSTR* pBstr) = 0;
    virtual HRESULT MapPropertyToPage(DISPID dispID, CLSID* pClsid) = 0;
    virtual HRESULT GetPredefinedStrings(DISPID dispID, CALPOLESTR* pCaStringsOut, CADWORD* pCaCookiesOut) = 0;
    virtual HRESULT GetPredefinedValue(DISPID dispID, DWORD dwCookie, VARIANT* pVarOut) = 0;

protected:
    ~IPerPropertyBrowsing() = default;
};
inline constexpr const IID& IID_IPerPropertyBrowsing = IPerPropertyBrowsing::kIid;

// The system's standard property pages.
inline constexpr CLSID CLSID_StockFontPage = kv::com::guid("7EBDAAE0-8120-11CF-899F-00AA00688B10");
inline constexpr CLSID CLSID_StockColorPage = kv::com::guid("7EBDAAE1-8120-11CF-899F-00AA00688B10");
