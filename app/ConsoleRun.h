// The console updates of one process: the jobs of the command line or of a batch script,
// one worker thread per running job (at most five with MultiFlash), the control's MT
// event handlers, the stop request and the exit code. Jobs whose driver serves one device
// at a time take turns at it (DriverTurns).
//
// The event handlers run on whatever thread the control fires them on; they touch only
// the console's screen model, the log and the job's own state, each under its lock.
// Exit code: 0 only when every device succeeded or was skipped, 2 when any device failed
// or was not updated, 1 when a job could not be set up.
#pragma once

#include "app/ConsoleJob.h"
#include "app/Console.h"
#include "app/DriverTurns.h"
#include "app/EventLog.h"

#include "platform/com/ComPtr.h"
#include "platform/threads/Event.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace kv::app {

// Where WM_KVPROGRESS and WM_KVCOMPLETE go (the session bus in the program).
class ProgressBroadcaster {
public:
    virtual ~ProgressBroadcaster() = default;
    virtual void progress(int deviceNumber, int percent) = 0;
    virtual void complete(int deviceNumber, bool success) = 0;
};

// The audit messages of a device: kind 0 started, 1 succeeded, 2 failed.
using DiagnosticMessage = std::function<void(const std::string& catalog, const std::string& currentRevision,
                                             const std::string& newRevision, const std::string& route, int kind)>;

// Creates one update control for a console job (null when it cannot). The control's events
// from before the job's first run carry no handle: they go to `job`.
using ControlFactory = std::function<kv::com::ComPtr<IDispatch>(EngineHost& job)>;

struct ConsoleServices {
    Console& console;
    CEventLog& log;
    ControlFactory createControl;
    std::filesystem::path programDirectory;
    ProgressBroadcaster* broadcaster = nullptr;
    DiagnosticMessage diagnostics;
    // The pause after each worker start.
    std::chrono::milliseconds startDelay{100};
};

// Device lines and notes on the console.
inline constexpr std::string_view kFurtherUpdatesIgnored = "Further updates are ignored.";
inline constexpr std::string_view kStopPressed = "CTRL+ALT+F Pressed. Please wait...";

class ConsoleRun {
public:
    explicit ConsoleRun(ConsoleServices services);
    ~ConsoleRun();
    ConsoleRun(const ConsoleRun&) = delete;
    ConsoleRun& operator=(const ConsoleRun&) = delete;

    // The device of the command line (already checked; its path is the route). False
    // when its control cannot be created.
    bool addSingleDevice(const DeviceEntry& device, bool skipWhenCurrent, bool silent);
    // A batch read from `name`: one job, or one job per device with MultiFlash. False
    // when a control cannot be created (that device gets no job).
    bool addBatch(const BatchScript& script, const std::string& name);

    // Starts the jobs in enumeration order, at most five with MultiFlash.
    void start();
    // Waits until every started job has ended, deletes the jobs, shows "Press any key to
    // exit..." and waits for a key unless silent; returns the exit code.
    int finish();

    // The stop request (SIGUSR1, or the key sequence): running devices finish, no further
    // device starts.
    void requestStop();
    bool stopRequested() const { return stop_; }

    // The control's events of a console job.
    void OnProgressChangedMT(int handle, int percent, const std::string& text);
    void OnEventChangedMT(int handle, std::uint32_t eventCode, int status, const std::string& text);
    void OnDoneMT(int handle, std::int32_t result);

    // The busy list: devices (catalog number and route, SameDevice) that a worker is
    // processing. Adding fails when the device is listed already.
    bool AddBusyDevice(const DeviceEntry& device);
    void RemoveBusyDevice(const DeviceEntry& device);

private:
    std::unique_ptr<CConsoleJob> makeJob(const std::string& name);
    void startWorker(CConsoleJob& job);
    void ConsoleUpdateThread(CConsoleJob& job);
    enum class Outcome { Failed, SameFirmware, Ran, Stopped };
    // Steps of one device from the catalog lookup to the end of its run; a failure gives
    // its log text (empty when the step logged its own) and event code.
    Outcome updateDevice(CConsoleJob& job, const DeviceEntry& device, std::string& failure, std::uint32_t& code);
    void resultLine(CConsoleJob& job, const std::string& text, int kind);
    void reserveProgressRow(CConsoleJob& job);
    void logLine(std::uint32_t code, int status, const std::string& text, const std::string& name, int number);
    void OnBatchDone();
    int broadcastNumber(const CConsoleJob& job) const;

    ConsoleServices s_;
    JobMap jobMap_;
    std::size_t totalDevices_ = 0;
    bool setupFailed_ = false;
    bool silent_ = false;

    DriverTurns turns_;

    mutable std::mutex busyLock_;
    std::vector<DeviceEntry> busy_;

    std::atomic<bool> allSucceeded_{true};
    std::atomic<bool> stop_{false};
    std::atomic<bool> closeWithoutKey_{false};
    std::atomic<int> updated_{0};
    bool abortOnFailCopy_ = false;

    std::mutex runLock_;  // the job starts and ends, in the order the view handles them
    std::size_t finished_ = 0;
    std::vector<std::thread> workers_;
    kv::threads::Event allEnded_{kv::threads::Event::Reset::Manual};
};

}  // namespace kv::app
