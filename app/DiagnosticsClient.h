// DiagnosticsClient: the application's audit messages to the diagnostics core (its
// launch and end, the start, success and failure of a device update). Each message
// creates the log manager, a log and one item, logs it and releases everything; a failure
// anywhere drops the message silently.
#pragma once

#include <atomic>
#include <string_view>

namespace kv::app {

class DiagnosticsClient {
public:
    void LogLaunched();
    void LogEnded();
    void LogUpdateStarted(std::string_view device, std::string_view currentRevision, std::string_view newRevision,
                          std::string_view path);
    void LogUpdateSucceeded(std::string_view device, std::string_view currentRevision, std::string_view newRevision,
                            std::string_view path);
    void LogUpdateFailed(std::string_view device, std::string_view currentRevision, std::string_view newRevision,
                         std::string_view path);

    // The route of COrmundView::LogDiagnosticMessage: kind 0 sends the started message
    // once until kind 1 (succeeded) or 2 (failed) follows; other kinds send nothing.
    void LogMessage(std::string_view device, std::string_view currentRevision, std::string_view newRevision,
                    std::string_view path, int kind);

    // Deletes the process-wide client.
    static void Release();

private:
    std::atomic<bool> startedSent_{false};
};

// The process-wide client, created on first use.
DiagnosticsClient* GetDiagnosticsClient();

}  // namespace kv::app
