// The adaptor library's application object: the settings members, the export state, the
// list of database connections, and the export thread with its two timers (the one-shot
// export timer armed after a logged item, the 10 s service timer that closes idle
// connections). It reports the loss and the return of the database connection.
#pragma once

#include "Diagnostics/odbc/Connections.h"
#include "Diagnostics/odbc/Settings.h"
#include "platform/threads/MessageLoop.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace kv::odbc {

inline constexpr std::uint32_t WM_ODBC_START_EXPORT_TIMER = 1069;
inline constexpr std::uint32_t WM_ODBC_STOP_EXPORT_TIMER = 1070;
inline constexpr std::uint32_t WM_ODBC_START_SERVICE_TIMER = 1072;
inline constexpr std::uint32_t WM_ODBC_STOP_SERVICE_TIMER = 1073;

class ODBCAdaptorApp {
public:
    static constexpr std::chrono::milliseconds kServiceInterval{10000};
    enum State : int { Starting = 0, Ready = 1, Stopping = 2 };

    explicit ODBCAdaptorApp(Clock clock = systemSeconds,
                            std::shared_ptr<const BufferFileTimes> times = std::make_shared<BufferFileTimes>());
    // Ends the export thread (teardown order) and deletes the connections on it.
    ~ODBCAdaptorApp();
    ODBCAdaptorApp(const ODBCAdaptorApp&) = delete;
    ODBCAdaptorApp& operator=(const ODBCAdaptorApp&) = delete;

    // The settings members: the intake replaces them after every reload; the export
    // thread reads a copy.
    void SetSettings(const AdaptorSettings& settings);
    AdaptorSettings Settings() const;

    // The thread's queue exists before this returns, so no message posted after it is lost.
    void StartExportThread();
    void PostStartExportTimer();
    void PostStopExportTimer();
    int PostStartServiceTimer();
    int PostStopServiceTimer();
    void PostQuitExportThread();
    int ExportThreadRunning() const { return thread_ != nullptr; }
    int ExportTimerRunning() const { return exportTimerRunning_.load(); }
    int ServiceTimerRunning() const { return serviceTimerRunning_.load(); }
    // The teardown of the adaptor object: stop both timers, quit, wait for the thread.
    void Teardown();

    std::int64_t ExportIntervalMs();
    void ExportPass();
    int RunExportTransaction(int, std::unique_ptr<TransDsc> descriptor);
    int RunTransaction(const TransDsc* descriptor);
    void ServiceConnections();
    void RunPending(int kind, int argument);
    int AddConnection(const TransDsc* descriptor);
    int AfterRun();
    // Stopping: no pass, run or pending transaction starts any more; the connections are
    // deleted on the export thread once its current pass has returned.
    void Stop();
    int IsStopping() const { return state_.load() == Stopping; }

    // For the tests of the thread: runs `f` on the export thread and waits for it.
    template <class F>
    auto OnExportThread(F&& f)
    {
        return thread_->loop().runOnLoop(std::forward<F>(f));
    }
    ConnectionList& Connections() { return connections_; }
    int StateValue() const { return state_.load(); }
    bool HasExportTimer() const { return exportTimerId_ != 0; }
    bool HasServiceTimer() const { return serviceTimerId_ != 0; }

private:
    static constexpr std::uintptr_t kExportTimer = 1;
    static constexpr std::uintptr_t kServiceTimer = 2;

    void Handle(const kv::threads::Message& message);
    void ArmServiceTimer();

    std::atomic<int> state_{Starting};
    ConnectionList connections_;
    mutable std::mutex settingsMutex_;
    AdaptorSettings settings_;

    std::unique_ptr<kv::threads::MessageLoopThread> thread_;
    std::uintptr_t exportTimerId_ = 0;   // export thread only
    std::uintptr_t serviceTimerId_ = 0;  // export thread only
    std::atomic<int> exportTimerRunning_{0};
    std::atomic<int> serviceTimerRunning_{0};
    bool passBusy_ = false;
    bool runBusy_ = false;
    bool reportedConnection_ = true;
};

}  // namespace kv::odbc
