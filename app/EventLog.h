// CEventLog: the application's text log "Kelvane.log" in the program's directory. One
// entry per event, each followed by an empty line, every entry flushed at once; past its
// maximum size the file keeps only the complete lines of its last `kept` bytes, after a
// purge line; the purged file replaces the log whole (written beside it, synced, renamed).
//
// The file is held with an exclusive flock: other processes may read it but no second
// writer opens it (also not a second object of this process). Entries of all threads go
// through one process-wide lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kv::app {

inline constexpr std::string_view kLogFileName = "Kelvane.log";
inline constexpr int kLogMaximumSize = 52397;
inline constexpr int kLogKeptSize = 25000;

class CEventLog {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    // Shows a file error to the user (a warning box, or a red console line).
    using ErrorReporter = std::function<void(const std::string& text)>;

    explicit CEventLog(ErrorReporter reporter, Clock clock = std::chrono::system_clock::now);
    ~CEventLog();
    CEventLog(const CEventLog&) = delete;
    CEventLog& operator=(const CEventLog&) = delete;

    // Opens `fileName` in the program's directory, once per process: while one object
    // holds the file, another's Open succeeds without opening anything.
    bool Open(std::string_view fileName, int maximumSize, int keptSize);
    // False after a failure (reported once for a full disk, every time otherwise).
    bool Write(std::string text);
    bool WriteEvent(std::uint32_t eventCode, int status, const char* text);
    bool WriteConsoleEvent(std::uint32_t eventCode, int status, const char* text, std::string_view catalog,
                           int deviceNumber);

    bool isOpen() const { return fd_ >= 0; }

private:
    std::string timeText(std::chrono::system_clock::time_point time) const;
    void report(int error);
    void close();
    bool purge(std::chrono::system_clock::time_point time, std::int64_t length);

    ErrorReporter reporter_;
    Clock clock_;
    int fd_ = -1;
    std::filesystem::path path_;
    int maximumSize_ = 0;
    int keptSize_ = 0;
    bool diskFull_ = false;
    bool ownsOpenedFlag_ = false;
};

// The name of an event code in a log line ("Load Driver: ", ...; "" for 0).
std::string_view eventName(std::uint32_t eventCode);
// "[-------]", "[SUCCESS]", "[FAILURE]" for 0, 1, 2; any other status as 0.
std::string_view statusTag(int status);

}  // namespace kv::app
