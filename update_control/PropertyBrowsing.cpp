/*
 * Answers a property browser's questions about single properties from two constant tables, one
 * with the texts of the two-valued properties and one with the property pages. GetDisplayString
 * fetches the current value through the automation interface, then picks a text from the first
 * table or converts the value to a string. GetPredefinedStrings hands out the same texts with
 * cookies, and GetPredefinedValue turns a cookie back into a value. Strings and arrays handed out
 * belong to the caller.
 */
#include "update_control/PropertyBrowsing.h"

#include "platform/com/Memory.h"
#include "platform/com/Variant.h"

#include <cstring>
#include <string>

namespace kv::control {

namespace {

struct Choice {
    DISPID id;
    const char16_t* texts[2];  // for 0 and for any other value
};
constexpr Choice kChoices[] = {
    {DISPID_APPEARANCE, {u"0 - Flat", u"1 - 3D"}},
    {DISPID_BACKSTYLE, {u"0 - Transparent", u"1 - Opaque"}},
    {DISPID_BORDERSTYLE, {u"0 - None", u"1 - Fixed Single"}},
};

// Null tells the callers that the property has no fixed pair of texts.
const Choice* choiceOf(DISPID id)
{
    for (const Choice& c : kChoices)
        if (c.id == id)
            return &c;
    return nullptr;
}

// The persisted properties that have a DISPID, and their pages.
struct PropertyPage {
    DISPID id;
    // Null marks a known property without a page, which MapPropertyToPage answers differently from
    // an unknown one.
    const CLSID* page;
};
constexpr DISPID kShowText = 1;
constexpr PropertyPage kPages[] = {
    {DISPID_APPEARANCE, nullptr},           {DISPID_BACKCOLOR, &CLSID_StockColorPage},
    {DISPID_BACKSTYLE, nullptr},            {DISPID_BORDERSTYLE, nullptr},
    {DISPID_FILLCOLOR, &CLSID_StockColorPage}, {DISPID_FONT, &CLSID_StockFontPage},
    {DISPID_FORECOLOR, &CLSID_StockColorPage}, {kShowText, nullptr},
};

// The copy comes from the task allocator because the receiver of the string array frees each
// string with CoTaskMemFree.
LPOLESTR taskString(const char16_t* text)
{
    const std::size_t size = (std::char_traits<char16_t>::length(text) + 1) * sizeof(char16_t);
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc(size));
    if (copy != nullptr)
        std::memcpy(copy, text, size);
    return copy;
}

}  // namespace

HRESULT PropertyBrowsing::GetDisplayString(DISPID dispID, BSTR* pBstr)
{
    if (pBstr == nullptr)
        return E_POINTER;
    *pBstr = nullptr;
    // The colours and ShowText: the browser's own display.
    if (dispID == DISPID_FORECOLOR || dispID == DISPID_FILLCOLOR || dispID == DISPID_BACKCOLOR || dispID == kShowText)
        return S_FALSE;
    kv::com::Variant value;
    DISPPARAMS none{};
    if (FAILED(properties_.Invoke(dispID, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &value, nullptr,
                                  nullptr)))
        return S_FALSE;
    const Choice* choice = choiceOf(dispID);
    if (choice != nullptr) {
        // The value may arrive in another integer type, as Appearance is kept in a SHORT, so it is
        // converted before lVal is read. An Appearance of 1 shows "1 - 3D".
        VariantChangeType(&value, &value, 0, VT_I4);
        *pBstr = SysAllocString(choice->texts[value.lVal == 0 ? 0 : 1]);
    } else {
        // A value without a string form is left to the browser's own display.
        if (FAILED(VariantChangeType(&value, &value, 0, VT_BSTR)))
            return S_FALSE;
        *pBstr = SysAllocString(value.bstrVal);
    }
    return *pBstr != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT PropertyBrowsing::MapPropertyToPage(DISPID dispID, CLSID* pClsid)
{
    if (pClsid == nullptr)
        return E_POINTER;
    *pClsid = CLSID{};
    for (const PropertyPage& p : kPages)
        if (p.id == dispID) {
            if (p.page == nullptr)
                return PERPROP_E_NOPAGEAVAILABLE;
            *pClsid = *p.page;
            return S_OK;
        }
    return E_INVALIDARG;
}

HRESULT PropertyBrowsing::GetPredefinedStrings(DISPID dispID, CALPOLESTR* pCaStringsOut, CADWORD* pCaCookiesOut)
{
    if (pCaStringsOut == nullptr || pCaCookiesOut == nullptr)
        return E_POINTER;
    *pCaStringsOut = {0, nullptr};
    *pCaCookiesOut = {0, nullptr};
    const Choice* choice = choiceOf(dispID);
    // Not an error: the caller gets the two empty arrays set above.
    if (choice == nullptr)
        return S_OK;
    auto* strings = static_cast<LPOLESTR*>(CoTaskMemAlloc(2 * sizeof(LPOLESTR)));
    auto* cookies = static_cast<DWORD*>(CoTaskMemAlloc(2 * sizeof(DWORD)));
    LPOLESTR first = taskString(choice->texts[0]), second = taskString(choice->texts[1]);
    // All four allocations are made before this one test, so a failure frees whatever succeeded.
    // CoTaskMemFree ignores null, and the outputs are still empty.
    if (strings == nullptr || cookies == nullptr || first == nullptr || second == nullptr) {
        for (void* p : {static_cast<void*>(strings), static_cast<void*>(cookies), static_cast<void*>(first),
                        static_cast<void*>(second)})
            CoTaskMemFree(p);
        return E_OUTOFMEMORY;
    }
    strings[0] = first, strings[1] = second;
    // The cookies equal the property values, which lets GetPredefinedValue return the cookie
    // itself.
    cookies[0] = 0, cookies[1] = 1;
    *pCaStringsOut = {2, strings};
    *pCaCookiesOut = {2, cookies};
    return S_OK;
}

HRESULT PropertyBrowsing::GetPredefinedValue(DISPID dispID, DWORD dwCookie, VARIANT* pVarOut)
{
    if (pVarOut == nullptr)
        return E_POINTER;
    if (choiceOf(dispID) == nullptr)
        return E_NOTIMPL;
    if (dwCookie > 1)
        return E_INVALIDARG;
    // VariantInit releases nothing, so the caller must pass a VARIANT that owns no content.
    VariantInit(pVarOut);
    pVarOut->vt = VT_I4;
    pVarOut->lVal = static_cast<LONG>(dwCookie);
    return S_OK;
}

}  // namespace kv::control
