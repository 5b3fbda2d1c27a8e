// The Windows event log for this system: named logs under <machine root>/eventlog, with
// their settings and event sources in the registry under
// HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\Eventlog\<log>[\<source>].
//
// OpenEventLog, ReportEvent, ReadEventLog (sequential or by record number, forwards or
// backwards), GetNumberOfEventLogRecords, GetOldestEventLogRecord, BackupEventLog and
// ClearEventLog keep their documented behaviour, with these rules:
// - Appending is O(1) and a read by record number O(1): each log keeps its records in
//   one append-only file and an index of their offsets.
// - Any number of processes read and write a log at once (flock), also while they keep
//   it open and others clear, back up or remove it. A writer that dies mid-record leaves
//   a torn tail that the next user cuts off; a record whose report returned is kept.
//   Power loss is not covered (no fsync per record).
// - MaxSize (bytes) and Retention (seconds) of the log's key apply when a new record would
//   make the log larger than MaxSize: retention 0 drops the oldest records as needed, any
//   other value drops only records written at least that long ago, 0xFFFFFFFF none;
//   when not enough can be dropped the report fails with ERROR_LOG_FILE_FULL. A larger
//   MaxSize applies at once; a smaller one once the log is cleared (until then the log
//   keeps the size it has reached). An open log reads them at every report.
// - Records are numbered from 1; clearing starts again at 1.
// - Backups are files in the legacy event-log layout (header, records, end-of-file record).
// Left out: remote computers, security, event-log message formatting, notifications.
#pragma once

#include "platform/eventlog/EventRecord.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kv::eventlog {

constexpr long ERROR_SUCCESS = 0;
constexpr long ERROR_FILE_NOT_FOUND = 2;
constexpr long ERROR_INVALID_HANDLE = 6;
constexpr long ERROR_HANDLE_EOF = 38;
constexpr long ERROR_INVALID_PARAMETER = 87;
constexpr long ERROR_INSUFFICIENT_BUFFER = 122;
constexpr long ERROR_ALREADY_EXISTS = 183;
constexpr long ERROR_EVENTLOG_FILE_CORRUPT = 1500;
constexpr long ERROR_LOG_FILE_FULL = 1502;
constexpr long ERROR_WRITE_FAULT = 29;

constexpr std::uint32_t EVENTLOG_SEQUENTIAL_READ = 0x1;
constexpr std::uint32_t EVENTLOG_SEEK_READ = 0x2;
constexpr std::uint32_t EVENTLOG_FORWARDS_READ = 0x4;
constexpr std::uint32_t EVENTLOG_BACKWARDS_READ = 0x8;

constexpr std::string_view kEventlogKey = "SYSTEM\\CurrentControlSet\\Services\\Eventlog";
constexpr std::uint32_t kDefaultMaxSize = 512 * 1024;
constexpr std::uint32_t kDefaultRetention = 7 * 86400;
constexpr std::uint32_t kRetentionNever = 0xFFFFFFFF;

// Creates the log's key with File, MaxSize and Retention when it has none, as the event
// log service does for a new log. File names the log's records file; a File that still
// names the Windows location of the log is set to it.
long installLog(std::string_view logName);

// The file under the machine root that holds the records of the log.
std::filesystem::path logRecordsFile(std::string_view logName);

// The log whose key holds a subkey named `source`; "Application" when none does.
std::string logOfSource(std::string_view source);

class LogFile;
struct Limits {
    std::uint32_t maxSize = kDefaultMaxSize;
    std::uint32_t retention = kDefaultRetention;
};

class EventLog {
public:
    // A log without a key opens "Application", as on Windows.
    static long open(std::string_view logName, std::unique_ptr<EventLog>& out);
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    const std::string& name() const { return name_; }

    // The record number, times and computer name are filled in here.
    long report(EventRecord record);

    // ReadEventLog: copies whole records into `buffer` while they fit. When the first does
    // not fit: ERROR_INSUFFICIENT_BUFFER with its length in `needed`. Past either end, or a
    // seek to a record that is not in the log: ERROR_HANDLE_EOF. A sequential read goes on
    // from where the last read of this object stopped (at first: the oldest record
    // forwards, the newest backwards).
    long read(std::uint32_t flags, std::uint32_t recordNumber, std::uint8_t* buffer,
              std::uint32_t size, std::uint32_t& bytesRead, std::uint32_t& needed);

    long numberOfRecords(std::uint32_t& count);
    long oldestRecord(std::uint32_t& number);  // 0 when the log is empty

    // BackupEventLog: fails with ERROR_ALREADY_EXISTS when the file exists.
    long backup(const std::filesystem::path& file);
    // ClearEventLog: with a backup file, the records stay when the backup fails.
    long clear(const std::filesystem::path* backupFile);

    // Seconds since 1970 for TimeWritten and for retention; the system clock by default.
    void setClock(std::function<std::uint32_t()> clock);

private:
    EventLog(std::string name, std::unique_ptr<LogFile> file);

    std::string name_;
    std::unique_ptr<LogFile> file_;
    std::mutex mutex_;
    std::optional<std::uint32_t> position_;  // next record of a sequential read
    std::function<std::uint32_t()> clock_;
};

// RegisterEventSource: reports go to the log that holds the source's key.
class EventSource {
public:
    static long open(std::string_view source, std::unique_ptr<EventSource>& out);

    // ReportEvent.
    long report(std::uint16_t type, std::uint16_t category, std::uint32_t eventId,
                const std::vector<std::u16string>& strings, const std::vector<std::uint8_t>& data);

private:
    std::u16string source_;
    std::unique_ptr<EventLog> log_;
};

}  // namespace kv::eventlog
