// Text parameters of the control's automation properties.
#pragma once

#include "platform/com/Bstr.h"

#include <string>

namespace kv::control {

// A new BSTR for an out-parameter: E_OUTOFMEMORY when none can be made.
inline HRESULT copyText(const std::u16string& text, BSTR* out)
{
    if (!out)
        return E_POINTER;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// A put of a text property (a null BSTR is the empty text).
inline HRESULT storeText(std::u16string& field, BSTR value)
{
    field.assign(value ? value : u"", SysStringLen(value));
    return S_OK;
}

}  // namespace kv::control
