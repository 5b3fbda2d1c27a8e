// The CE receiver's settings as its page edits them: the UDP port (Port of the diagnostics
// key) and whether the service QVXDiagReceiver runs, with the start type that goes with it.
#pragma once

#include "Diagnostics/config/ChangeLog.h"
#include "platform/com/ComTypes.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace kv::diagnostics::config {

inline constexpr std::uint32_t kDefaultReceiverPort = 4445;

// The receiver is installed when its AppID key exists under HKEY_CLASSES_ROOT.
bool receiverInstalled();

// The text of the port edit as a number: decimal digits that fit 32 bits, else nothing.
std::optional<std::uint32_t> parsePort(std::u16string_view text);

class ReceiverConfig {
public:
    // Reads the port and whether the service runs (one that cannot be queried does not).
    void load();
    std::uint32_t port() const { return port_; }
    bool running() const { return running_; }

    // Saves a changed port and brings the service to `run`: started when it was not
    // running, restarted when it ran and the port changed, stopped when it ran and `run`
    // is false; the start type follows `run`. Each change is audited once it took effect,
    // each failure reported. A port that is no number from 1 to 65535 is reported and
    // changes nothing while `run` is set (the edit is off otherwise, and its text is then
    // left alone). S_OK, or E_FAIL when something failed. `changed` tells whether there
    // was anything to do.
    HRESULT apply(std::u16string_view portText, bool run, bool& changed, ChangeLog& log);

private:
    std::uint32_t port_ = kDefaultReceiverPort;
    bool running_ = false;
};

}  // namespace kv::diagnostics::config
