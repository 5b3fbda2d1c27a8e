/*
 * Turns the facts of a finished update run into the texts, the green flag and the diagnostics kind
 * of the outcome. judgeUpdate works as a chain of gates: the run result, the second identify, the
 * major fault, then the revision compare. The first gate that fails picks the status, and passing
 * them all is what replaces the failure defaults with success.
 */
#include "app/gui/UpdateOutcome.h"

#include "app/UpdateEngine.h"

namespace kv::app::gui {

namespace {

constexpr const char* kNoNewRevision =
    "ERROR: The target device failed to report the new revision number. Press View Log for more detailed "
    "information.";
constexpr const char* kFault =
    "ERROR: The target device reported a fault during programming. Press View Log for more detailed information.";
constexpr const char* kComplete =
    "Update complete. Please verify this new firmware update before using the target device in its intended "
    "application.";

const char* failureText(std::int32_t result)
{
    // Results 0 to 2 don't reach this switch from judgeUpdate; 3, negative values and values above
    // 7 get the general text.
    switch (result) {
    case 4: return "ERROR: Invalid target device path. Press View Log for more detailed information.";
    case 5: return "ERROR: Invalid connection ID. Press View Log for more detailed information.";
    case 6: return "ERROR: Stale connection ID. Press View Log for more detailed information.";
    case 7: return "ERROR: Out of connections. Please exit Kelvane and try again.";
    default: return "ERROR: Update to target device failed. Press View Log for more detailed information.";
    }
}

}  // namespace

UpdateOutcome judgeUpdate(const RunFacts& facts)
{
    UpdateOutcome out;
    // Both early returns below keep these placeholders and leave the catalog empty.
    out.currentRevision = out.newRevision = out.serialNumber = "N/A";
    if (!reidentifies(facts.result)) {
        out.status = failureText(facts.result);
        return out;
    }
    if (!facts.device) {
        out.status = kNoNewRevision;
        return out;
    }
    const Reidentified& device = *facts.device;
    out.catalog = device.catalogRevision;
    out.currentRevision = device.currentRevision;
    out.newRevision = facts.dialogNewRevision;
    out.serialNumber = device.serialNumber;
    // Tested before the revision, so a faulted device fails even when it reports the right
    // revision.
    if ((device.validateStatus & kStatusMajorFault) && device.majorFault != 0) {
        // The compare uses the engine's revision, not the shown one: with device "2.001", engine
        // "2.001" and dialog text "2.1" the update is complete and 2.1 is shown. An empty device
        // revision skips the compare.
        out.status = kFault;
    } else if (!device.currentRevision.empty() && device.currentRevision != facts.newRevision) {
        out.status = kNoNewRevision;
    } else {
        out.status = kComplete;
        out.green = true;
        out.diagnostics = kDiagnosticsSucceeded;
    }
    return out;
}

}  // namespace kv::app::gui
