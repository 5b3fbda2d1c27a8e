// The progress broadcasts of console mode as signals on the session bus, for any program
// that wants to follow an update:
//
//   object path  /com/kelvanepellora/Kelvane
//   interface    com.kelvanepellora.Kelvane
//   Progress(int32 deviceNumber, int32 percent)   every progress report of a device
//   Complete(int32 deviceNumber, int32 success)   the end of a device's run: 1 success, 0 failure
//
// The device number is 0 for the device of the command line, else its batch section number.
// Without a session bus nothing is sent and nothing is reported.
#pragma once

#include "app/ConsoleRun.h"

#include <memory>

namespace kv::app {

inline constexpr const char* kBroadcastPath = "/com/kelvanepellora/Kelvane";
inline constexpr const char* kBroadcastInterface = "com.kelvanepellora.Kelvane";

class DbusBroadcaster final : public ProgressBroadcaster {
public:
    DbusBroadcaster();
    // Waits (briefly) until the bus has taken every signal sent, so that the last one is
    // not lost when the program ends right after it.
    ~DbusBroadcaster() override;
    DbusBroadcaster(const DbusBroadcaster&) = delete;
    DbusBroadcaster& operator=(const DbusBroadcaster&) = delete;

    void progress(int deviceNumber, int percent) override;
    void complete(int deviceNumber, bool success) override;

private:
    struct Bus;
    std::unique_ptr<Bus> bus_;
};

}  // namespace kv::app
