// PropertyBrowsing: how a property browser sees the update control's persisted
// properties: the display texts of Appearance, BackStyle and BorderStyle and their two
// predefined values each, and the standard page of each property. It reads the current
// values through the control's automation interface.
#pragma once

#include "platform/com/Dispatch.h"
#include "platform/ui/PerPropertyBrowsing.h"

namespace kv::control {

class PropertyBrowsing {
public:
    // `properties` answers the property gets; it outlives this object.
    explicit PropertyBrowsing(IDispatch& properties) : properties_(properties) {}

    HRESULT GetDisplayString(DISPID dispID, BSTR* pBstr);
    HRESULT MapPropertyToPage(DISPID dispID, CLSID* pClsid);
    HRESULT GetPredefinedStrings(DISPID dispID, CALPOLESTR* pCaStringsOut, CADWORD* pCaCookiesOut);
    HRESULT GetPredefinedValue(DISPID dispID, DWORD dwCookie, VARIANT* pVarOut);

private:
    IDispatch& properties_;
};

}  // namespace kv::control
