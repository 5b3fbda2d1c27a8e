// Small helpers for the log item tests.
#pragma once

#include "Diagnostics/core/QVXDiagnosticLogItem.h"
#include "platform/com/Bstr.h"
#include "platform/com/SafeArray.h"
#include "platform/text/Utf.h"
#include "platform/testing/TempMachineRoot.h"

#include <gtest/gtest.h>

namespace kv::diagnostics::testing {

using kv::com::Bstr;
using kv::com::ComPtr;
using kv::com::Variant;

// Wraps the item's COM-style calls so that tests can pass and compare plain values. Failures are
// not asserted here: put returns the result, and get hands it out on request.
inline ComPtr<CQVXDiagnosticLogItem> newItem()
{
    return kv::com::make<CQVXDiagnosticLogItem>();
}

inline HRESULT put(CQVXDiagnosticLogItem& item, const char16_t* name, const Variant& value)
{
    return item.PutParam(Bstr(name).get(), value);
}

inline Variant get(CQVXDiagnosticLogItem& item, const char16_t* name, HRESULT* result = nullptr)
{
    Variant v;
    const HRESULT hr = item.GetParam(Bstr(name).get(), &v);
    if (result)
        *result = hr;
    return v;
}

// Returns a marker for anything that is not a string, so a wrong type shows up as a failed
// comparison, not as an empty text.
inline std::u16string text(const VARIANT& v)
{
    return v.vt == VT_BSTR ? std::u16string(v.bstrVal, SysStringLen(v.bstrVal)) : u"<not text>";
}

inline std::u16string description(CQVXDiagnosticLogItem& item)
{
    Bstr d;
    item.GetDescription(d.out());
    return std::u16string(d.view());
}

inline Variant argList(std::initializer_list<Variant> values)
{
    Variant v;
    v.vt = VT_ARRAY | VT_VARIANT;
    v.parray = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(values.size()));
    LONG i = 0;
    for (const auto& value : values) {
        // SafeArrayPutElement stores a copy, so the caller's values stay their own. The cast is
        // needed only because the parameter is not const.
        SafeArrayPutElement(v.parray, &i, const_cast<Variant*>(&value));
        ++i;
    }
    return v;
}

}  // namespace kv::diagnostics::testing
