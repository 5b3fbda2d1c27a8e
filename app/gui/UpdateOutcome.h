// How a GUI update ended, as the Update Status dialog shows it and the diagnostics client
// hears it: from the run result and, for the results 0 to 2, what the device reports when
// it is identified again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kv::app::gui {

// What the second identify found (results 0 to 2 only).
struct Reidentified {
    std::uint32_t validateStatus = 0;
    std::uint8_t majorFault = 0;       // device-info entry 156
    std::string currentRevision;       // more-info entry 0
    std::string serialNumber;          // more-info entry 1
    std::string catalogRevision;       // the engine's, after validating again
};

struct RunFacts {
    std::int32_t result = 0;
    // Results 0 to 2: empty when the identify failed.
    std::optional<Reidentified> device;
    std::string newRevision;        // the engine's (exact compare)
    std::string dialogNewRevision;  // shown as the new revision
};

// Diagnostics message kinds.
inline constexpr int kDiagnosticsStarted = 0, kDiagnosticsSucceeded = 1, kDiagnosticsFailed = 2;

struct UpdateOutcome {
    std::string catalog;
    std::string currentRevision;
    std::string newRevision;
    std::string serialNumber;
    std::string status;
    bool green = false;
    int diagnostics = kDiagnosticsFailed;
};

// True for the results after which the device is identified again.
inline bool reidentifies(std::int32_t result)
{
    return result >= 0 && result <= 2;
}

UpdateOutcome judgeUpdate(const RunFacts& facts);

}  // namespace kv::app::gui
