/*
 * Wraps the host's two C callbacks for the drivers and builds the standard failure report from
 * them.
 */
#include "drivers/common/ErrorReport.h"

#include <string>

namespace kv::drivers {

void HostCallbacks::event(std::uint32_t code, std::uint32_t status, std::string_view text) const
{
    // The copy supplies the closing nul that a string_view does not guarantee, and it lives until
    // the callback returns.
    if (eventLog)
        eventLog(eventLogContext, code, status, std::string(text).c_str());
}

std::uint32_t HostCallbacks::box(std::string_view text, std::string_view caption, std::uint32_t style,
                                 std::uint32_t helpContext) const
{
    // Without a callback the caller gets the same answer as from a cancelled box.
    if (!messageBox)
        return NVS_IDCANCEL;
    return messageBox(messageBoxContext, std::string(text).c_str(), std::string(caption).c_str(), style, helpContext);
}

void reportError(const HostCallbacks& host, std::string_view caption, std::uint32_t headlineId,
                 std::string_view headline, std::uint32_t eventCode, std::string_view detail)
{
    host.event(eventCode, kEventStatusFailure, detail);
    // The combined style is 0x4010.
    host.box(headline, caption, NVS_MB_HELP | NVS_MB_ICONERROR, headlineId);
}

}  // namespace kv::drivers
