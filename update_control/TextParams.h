// Parameters of the control's automation properties: values and texts.
#pragma once

#include "platform/com/Bstr.h"
#include "platform/text/Utf.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace kv::control {

// A property get: the value into its out-parameter.
template <class T, class V>
HRESULT copyValue(T* out, const V& value)
{
    if (!out)
        return E_POINTER;
    *out = value;
    return S_OK;
}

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

// `s` as UTF-8 into a buffer of `size` bytes, cut at a character boundary.
inline void narrowInto(char* dest, std::size_t size, std::u16string_view s)
{
    std::string u = kv::text::utf16ToUtf8(s);
    std::size_t n = std::min(u.size(), size - 1);
    while (n > 0 && n < u.size() && (static_cast<unsigned char>(u[n]) & 0xC0) == 0x80)
        --n;
    std::memcpy(dest, u.data(), n);
    dest[n] = '\0';
}

// A UTF-8 text (read within `size` bytes) into a buffer of `size` units, surrogate pairs
// kept whole.
inline void widenInto(char16_t* dest, std::size_t size, const char* s, std::size_t readLimit)
{
    std::u16string w = kv::text::utf8ToUtf16(std::string_view(s, strnlen(s, readLimit)));
    std::size_t n = std::min(w.size(), size - 1);
    if (n > 0 && n < w.size() && (w[n] & 0xFC00) == 0xDC00)
        --n;
    std::copy_n(w.data(), n, dest);
    dest[n] = 0;
}

}  // namespace kv::control
