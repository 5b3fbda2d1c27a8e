// UpdateRun: one update run of a script on the loaded device, on the calling thread. It
// drives the device's driver through programming, each update with its questions, its
// transfer block by block and its reset, and on failure the update's auto reset and error
// instructions. What it reports and asks goes to its host; its waits go to its clock.
// It knows no control, no window and no thread: the control runs it on a thread of its own.
#pragma once

#include "update_control/ControlBuild.h"
#include "update_control/Device.h"
#include "update_control/KelvaneInterfaces.h"

#include "platform/com/Bstr.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace kv::control {

// The millisecond tick count and the waits of a run; tests put in a clock of their own.
class RunClock {
public:
    virtual ~RunClock() = default;
    virtual std::uint64_t tickCount() = 0;
    virtual void sleep(std::chrono::milliseconds duration) = 0;
};

class SteadyRunClock final : public RunClock {
public:
    std::uint64_t tickCount() override;
    void sleep(std::chrono::milliseconds duration) override;
};

// Where a run's reports and questions go.
class RunHost {
public:
    // Reports one event unless `mask` (the driver's event mask) says the driver reports it.
    virtual void LogEvent(DWORD mask, DWORD code, DWORD status, const std::u16string& text) = 0;
    // A message box; the button pressed.
    virtual LONG MsgBox(const std::u16string& text, const std::u16string& caption, UINT style,
                        const std::u16string& helpFile, DWORD helpContext) = 0;

protected:
    ~RunHost() = default;
};

// The progress callback that the run hands to the driver with NVS_Program and calls itself
// during the first-transfer delay.
struct ProgressCallback {
    NVS_PROGRESS_PROC proc;
    std::intptr_t context;
};

class UpdateRun {
public:
    // How long the host waits for the end of a run after its last step.
    static constexpr std::chrono::milliseconds kDoneDelay{3000};

    // `device` has its driver loaded and the device identified.
    UpdateRun(Device& device, INVSScript& script, RunClock& clock, RunHost& host, ProgressCallback progress,
              ControlBuild build);
    UpdateRun(const UpdateRun&) = delete;
    UpdateRun& operator=(const UpdateRun&) = delete;

    // Programming and every update of the script, up to the first that fails; the run
    // result: the last driver result, or kvNVS_ERR_FAILURE for a failure the run detects.
    ULONG execute();
    // The pause between a run's last step and its completion.
    static void doneDelay(RunClock& clock);

private:
    struct UpdateItem;

    // One update; false when it failed (the run result says how).
    bool runUpdate(const UpdateItem& u);
    bool transfer(const UpdateItem& u, USHORT chunkSize);
    void firstTransferDelay(LONG seconds);
    void failureHandling(const UpdateItem& u);
    void showErrorInfo();
    void progress(const std::string& text);
    void logEvent(DWORD code, DWORD status, const std::u16string& text);

    Device& device_;
    INVSScript& script_;
    RunClock& clock_;
    RunHost& host_;
    const ProgressCallback progress_;
    const ControlBuild build_;

    DeviceHandle handle_;
    kv::com::Bstr route_;  // the text that the handle points to
    ULONG chunkCounter_ = 0;
    ULONG updateIndex_ = 0;
    ULONG result_ = 0;
    DWORD mask_ = 0;
    std::u16string serialNumber_;
};

}  // namespace kv::control
