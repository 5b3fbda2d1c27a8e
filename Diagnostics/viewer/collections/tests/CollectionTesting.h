// Helpers of the collection tests: a VARIANT index, the error text a failing member left.
#pragma once

#include "platform/com/Bstr.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Variant.h"

#include <string>

namespace kv::viewer::testing {

inline kv::com::Variant at(std::int32_t index)
{
    return kv::com::Variant(index);
}

inline kv::com::Variant named(std::u16string_view text)
{
    return kv::com::Variant(text);
}

// A value as its type and text, for traces.
inline std::string shown(const VARIANT& value)
{
    kv::com::Variant text;
    VariantChangeType(&text, &value, 0, VT_BSTR);
    return std::to_string(value.vt) + ":" + (text.vt == VT_BSTR ? kv::com::Bstr(text.bstrVal).utf8() : "?");
}

// The description of this thread's error object (taken out of its slot); empty without one.
inline std::string lastErrorText()
{
    kv::com::ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.put()) != S_OK || !info)
        return {};
    kv::com::Bstr text;
    info->GetDescription(text.out());
    return text.utf8();
}

}  // namespace kv::viewer::testing
