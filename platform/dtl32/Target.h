// Path texts: "[server!]driver" and route bytes in decimal, separated by '\' or blanks.
#pragma once

#include "platform/dtl32/Dtl32.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct DTL32_TARGET {
    std::string server;
    std::string driver;
    std::vector<std::uint8_t> route;
};

namespace kv::dtl32 {

// Nothing when the text has no driver name, a route byte that is not a decimal number up
// to 255, or more than DTL32_MAX_ROUTE bytes.
std::optional<DTL32_TARGET> parsePathText(std::string_view text);

}  // namespace kv::dtl32
