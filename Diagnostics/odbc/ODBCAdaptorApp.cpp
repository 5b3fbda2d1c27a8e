/*
 * Exports logged items on a message-loop thread driven by two timers. Callers post start and stop
 * messages, and the handler turns them into timers. When the export timer fires, one pass copies
 * the settings, finds or creates a connection and starts a transaction; afterwards idle
 * connections are closed and pending work runs. The atomic state moves between Starting and Ready
 * around a run, and once it is Stopping no run begins.
 */
#include "Diagnostics/odbc/ODBCAdaptorApp.h"

#include "Diagnostics/odbc/AdaptorLog.h"
#include "Diagnostics/odbc/OdbcStrings.h"

#include <future>

namespace kv::odbc {

ODBCAdaptorApp::ODBCAdaptorApp(Clock clock, std::shared_ptr<const BufferFileTimes> times)
    : connections_([this] { return IsStopping() != 0; }, std::move(clock), std::move(times))
{
}

ODBCAdaptorApp::~ODBCAdaptorApp()
{
    // Stop comes first because it deletes the connections on the export thread, whose loop must
    // still be running; Teardown then ends that thread.
    Stop();
    Teardown();
}

void ODBCAdaptorApp::SetSettings(const AdaptorSettings& settings)
{
    const std::lock_guard<std::mutex> guard(settingsMutex_);
    settings_ = settings;
}

AdaptorSettings ODBCAdaptorApp::Settings() const
{
    const std::lock_guard<std::mutex> guard(settingsMutex_);
    return settings_;
}

void ODBCAdaptorApp::StartExportThread()
{
    if (thread_)
        return;
    thread_ = std::make_unique<kv::threads::MessageLoopThread>([this](const kv::threads::Message& m) { Handle(m); });
}

void ODBCAdaptorApp::PostStartExportTimer()
{
    if (!thread_)
        return;
    thread_->loop().post(WM_ODBC_START_EXPORT_TIMER);
    exportTimerRunning_ = 1;
}

void ODBCAdaptorApp::PostStopExportTimer()
{
    if (!thread_)
        return;
    thread_->loop().post(WM_ODBC_STOP_EXPORT_TIMER);
    exportTimerRunning_ = 0;
}

int ODBCAdaptorApp::PostStartServiceTimer()
{
    if (!thread_)
        return 0;
    const bool posted = thread_->loop().post(WM_ODBC_START_SERVICE_TIMER);
    serviceTimerRunning_ = 1;
    return posted ? 1 : 0;
}

int ODBCAdaptorApp::PostStopServiceTimer()
{
    if (!thread_)
        return 0;
    const bool posted = thread_->loop().post(WM_ODBC_STOP_SERVICE_TIMER);
    serviceTimerRunning_ = 0;
    return posted ? 1 : 0;
}

void ODBCAdaptorApp::PostQuitExportThread()
{
    if (!thread_)
        return;
    thread_->loop().quit(0);
}

void ODBCAdaptorApp::Teardown()
{
    if (!thread_)
        return;
    if (ServiceTimerRunning())
        PostStopServiceTimer();
    PostStopExportTimer();
    PostQuitExportThread();
    // Handle goes through thread_, so the pointer may be cleared only after the join; a message
    // still in progress would otherwise meet a null pointer.
    thread_->join();
    thread_.reset();
}

void ODBCAdaptorApp::Handle(const kv::threads::Message& m)
{
    auto& loop = thread_->loop();
    if (m.id == kv::threads::kTimerMessage) {
        if (exportTimerId_ != 0 && m.wParam == exportTimerId_) {
            // The stop is posted before the pass, so a start posted while the pass runs lies
            // behind it in the queue and arms the timer anew. Without the stop, exportTimerId_
            // would stay set and later starts would be ignored.
            PostStopExportTimer();
            ExportPass();
        }
        if (serviceTimerId_ != 0 && m.wParam == serviceTimerId_)
            ServiceConnections();
    }
    if (m.id == WM_ODBC_START_EXPORT_TIMER && exportTimerId_ == 0) {
        loop.setTimer(kExportTimer, std::chrono::milliseconds(ExportIntervalMs()), false);
        exportTimerId_ = kExportTimer;
    }
    if (m.id == WM_ODBC_STOP_EXPORT_TIMER) {
        loop.killTimer(kExportTimer);
        exportTimerId_ = 0;
    }
    if (m.id == WM_ODBC_START_SERVICE_TIMER && serviceTimerId_ == 0)
        ArmServiceTimer();
    if (m.id == WM_ODBC_STOP_SERVICE_TIMER) {
        loop.killTimer(kServiceTimer);
        serviceTimerId_ = 0;
    }
}

void ODBCAdaptorApp::ArmServiceTimer()
{
    thread_->loop().setTimer(kServiceTimer, kServiceInterval, true);
    serviceTimerId_ = kServiceTimer;
}

// A unit other than 0, 2 or 3 counts as minutes. Value 2 with unit 2 gives 7200 s, so the result
// is 7200000. The mutex is taken directly because WaitMinutes may be rewritten; calling Settings()
// while holding it would lock a non-recursive mutex twice.
std::int64_t ODBCAdaptorApp::ExportIntervalMs()
{
    const std::lock_guard<std::mutex> guard(settingsMutex_);
    const std::int64_t waitSeconds = static_cast<std::int64_t>(settings_.WaitMinutes) * 60;
    const std::int64_t value = settings_.ExportValue;
    std::int64_t seconds;
    switch (settings_.ExportUnit) {
    case 0:
        seconds = value;
        break;
    case 2:
        seconds = value * 3600;
        break;
    case 3:
        seconds = value * 86400;
        break;
    default:
        seconds = value * 60;
        break;
    }
    // Passes further apart than the wait would close the connection between every two.
    if (seconds < waitSeconds)
        settings_.WaitMinutes = 0;
    return seconds * 1000;
}

void ODBCAdaptorApp::ExportPass()
{
    if (passBusy_)
        return;
    passBusy_ = true;
    const AdaptorSettings s = Settings();
    if (!s.DataSrcName.empty() && !s.TableName.empty()) {
        auto descriptor =
            std::make_unique<TransDsc>(s.DataSrcName, s.TableName, s.UserId, s.Password, s.WaitMinutes, 1);
        if (AddConnection(descriptor.get()))
            RunExportTransaction(0, std::move(descriptor));
    }
    passBusy_ = false;
}

int ODBCAdaptorApp::RunExportTransaction(int, std::unique_ptr<TransDsc> descriptor)
{
    if (!descriptor || IsStopping())
        return 0;
    int expected = Ready;
    // Both exchanges replace only the value they expect, so a Stop that arrives during the run is
    // not overwritten: Stopping stays, and AfterRun returns without touching the connections.
    state_.compare_exchange_strong(expected, Starting);
    if (runBusy_)
        return 0;
    runBusy_ = true;
    const int ok = RunTransaction(descriptor.get());
    if (ok && serviceTimerId_ == 0 && thread_ && thread_->loop().isLoopThread())
        ArmServiceTimer();
    runBusy_ = false;
    expected = Starting;
    state_.compare_exchange_strong(expected, Ready);
    AfterRun();
    return 0;
}

// Logs only changes between a working and a lost connection. reportedConnection_ begins as true,
// so a first success is silent; the results failed, failed, succeeded log one loss and one return.
int ODBCAdaptorApp::RunTransaction(const TransDsc* descriptor)
{
    if (!descriptor)
        return 0;
    if (descriptor->Kind() == 1 && connections_.AnyOfKind(1))
        return 0;
    const std::u16string source = Settings().DataSrcName;
    if (connections_.StartTransaction(descriptor)) {
        if (!reportedConnection_) {
            reportedConnection_ = true;
            LogToDiagnostics(OdbcString(kIdsConnectionRestored, source));
        }
        if (!ServiceTimerRunning())
            PostStartServiceTimer();
        return 1;
    }
    if (reportedConnection_) {
        reportedConnection_ = false;
        LogToDiagnostics(OdbcString(kIdsConnectionLost, source));
    }
    return 0;
}

void ODBCAdaptorApp::ServiceConnections()
{
    connections_.CloseIdle();
    // Counted after the idle ones are closed, so the timer ends with the last connection; the next
    // successful transaction sees the flag at 0 and starts it again.
    if (connections_.Count() == 0 && ServiceTimerRunning())
        PostStopServiceTimer();
}

void ODBCAdaptorApp::RunPending(int kind, int argument)
{
    if (!IsStopping())
        connections_.RunPending(kind, argument);
}

int ODBCAdaptorApp::AddConnection(const TransDsc* descriptor)
{
    return descriptor && connections_.FindOrCreate(descriptor) ? 1 : 0;
}

int ODBCAdaptorApp::AfterRun()
{
    if (state_.load() != Ready)
        return 0;
    ServiceConnections();
    RunPending(1, 20);
    return 1;
}

void ODBCAdaptorApp::Stop()
{
    // Set before the deletion so that work already queued starts nothing; no method of the class
    // leads back out of Stopping.
    state_ = Stopping;
    // The export thread may be inside a pass: the connections are deleted there, after it.
    if (thread_) {
        try {
            thread_->loop().runOnLoop([this] { connections_.DeleteAll(); });
            return;
        } catch (const std::future_error&) {
            // The loop ended without running the task. The join makes sure that the thread no
            // longer uses the connections before they are deleted here.
            thread_->join();
        }
    }
    connections_.DeleteAll();
}

}  // namespace kv::odbc
