// How a driver tells its host about a failure: the detail text through the event
// callback (status 2), then the headline through the message-box callback with the
// driver's caption, the stop icon and the help button, and the headline's id as help
// context.
#pragma once

#include "drivers/common/NvsDriver.h"

#include <cstdint>
#include <string_view>

namespace kv::drivers {

inline constexpr std::uint32_t kEventStatusInformation = 0;
inline constexpr std::uint32_t kEventStatusSuccess = 1;
inline constexpr std::uint32_t kEventStatusFailure = 2;

struct HostCallbacks {
    NVS_MESSAGEBOX_PROC messageBox = nullptr;
    intptr_t messageBoxContext = 0;
    NVS_EVENTLOG_PROC eventLog = nullptr;
    intptr_t eventLogContext = 0;

    // Either call is skipped when the host gave no callback.
    void event(std::uint32_t code, std::uint32_t status, std::string_view text) const;
    std::uint32_t box(std::string_view text, std::string_view caption, std::uint32_t style,
                      std::uint32_t helpContext) const;
};

void reportError(const HostCallbacks& host, std::string_view caption, std::uint32_t headlineId,
                 std::string_view headline, std::uint32_t eventCode, std::string_view detail);

}  // namespace kv::drivers
