// GUIDs as text and new GUIDs. The registry form is "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
// in upper case; parsing accepts any case, with or without the braces.
#pragma once

#include "platform/com/ComTypes.h"

#include <optional>
#include <string>
#include <string_view>

using LPGUID = GUID*;
using LPCLSID = CLSID*;
using LPIID = IID*;

// Characters of the registry form including the terminating NUL.
inline constexpr int kGuidStringLength = 39;

// Writes the registry form into lpsz; returns the characters written including the NUL,
// or 0 when cchMax is too small.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// The registry form in a string allocated with CoTaskMemAlloc.
HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
// A null string gives the null GUID. Malformed text: CO_E_CLASSSTRING / E_INVALIDARG.
HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid);
// A random (version 4) GUID.
HRESULT CoCreateGuid(GUID* pguid);

namespace kv::com {

std::string toRegistryForm(const GUID& guid);
std::optional<GUID> parseGuid(std::string_view text);
std::optional<GUID> parseGuid(std::u16string_view text);

}  // namespace kv::com
