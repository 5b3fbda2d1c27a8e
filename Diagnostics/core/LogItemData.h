// The fields of one log item, as the item object holds them and as its stream carries
// them (the CE mark excepted: it lives in memory only).
#pragma once

#include "platform/com/ComTypes.h"
#include "platform/com/Variant.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv::diagnostics {

struct ExtendedParameter {
    std::u16string name;
    VARTYPE type = VT_BSTR;  // the declared type; values are converted to it
    kv::com::Variant value;
};

struct LogItemData {
    std::u16string location;
    std::u16string provider;
    std::u16string messageText;
    std::u16string userName;
    std::u16string helpFile;
    DATE dateTime = 0;
    std::uint32_t severity = 0;
    std::uint32_t audience = 0;
    std::int32_t verbosity = 0;
    std::uint32_t helpContext = 0;
    GUID errorGuid{};
    std::int32_t resourceId = -1;  // -1: the message is messageText
    std::vector<kv::com::Variant> arguments;
    // The child's whole log item stream; shared between copies and never changed in place.
    std::shared_ptr<const std::vector<std::uint8_t>> child;
    std::vector<ExtendedParameter> extended;
    kv::com::Variant userDescription;  // VT_EMPTY or VT_BSTR
    bool ceMark = false;
};

}  // namespace kv::diagnostics
