// The intake's side of the buffer files: the writer, reopened with the buffer settings
// before every record, and the bounded queue of records that arrive while another thread
// writes. Everything here runs under BufferLock, except the look at the write mark.
#pragma once

#include "Diagnostics/odbc/ActivityBufferWriter.h"
#include "Diagnostics/odbc/Settings.h"

#include <atomic>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>

namespace kv::odbc {

// The arguments of ActivityBufferWriter::Open, in its order.
struct BufferSettings {
    std::filesystem::path folder;
    bool noSchedule = false;
    std::uint16_t scheduleKind = ActivityBufferWriter::Hourly;
    bool agePruning = true;
    std::uint16_t ageUnit = ActivityBufferWriter::Days;
    int ageValue = 10;
    bool countPruning = false;
    int countValue = 12;
    bool fourDigitYear = true;
};

// The schedule, age and count that the settings file gives the writer: hourly files are
// kept for whole days (AfterMaxFiles / 24 + 1), daily files for AfterMaxFiles days, and
// any other schedule keeps the newest AfterMaxFiles + 1 files instead.
void ApplyFileSettings(const AdaptorSettings& settings, BufferSettings& buffer);

class IntakeWriter {
public:
    // The queue stops taking records once it holds more than kQueueFull and takes them
    // again below kQueueResume; one write call writes at most kWritesPerCall records.
    static constexpr std::size_t kQueueFull = 500;
    static constexpr std::size_t kQueueResume = 490;
    static constexpr int kWritesPerCall = 5;

    IntakeWriter() = default;
    // Writes what is still queued: a record that was taken is never dropped.
    ~IntakeWriter();
    IntakeWriter(const IntakeWriter&) = delete;
    IntakeWriter& operator=(const IntakeWriter&) = delete;

    // Makes the writer on first use and reopens it; the writer's result.
    HRESULT ApplyBufferSettings(const BufferSettings& settings);
    // S_OK when the record was written or queued; otherwise it was not stored: E_POINTER
    // for none, the writer's failure, or kBufferWriteFailed when the queue is full.
    HRESULT WriteOrQueue(std::unique_ptr<ActivityRecord> record);
    // Writes the record, then queued ones, oldest first, up to kWritesPerCall in all; the
    // result of the record's own write. A queued record that cannot be written stays
    // queued, at its place, for the next call.
    HRESULT WriteNow(std::unique_ptr<ActivityRecord> record);
    // 1 when queued, 0 when refused.
    int QueueRecord(std::unique_ptr<ActivityRecord> record);
    // Why the last record was not stored.
    std::string LastError() const;

    std::size_t Queued() const;
    bool QueueFull() const;
    bool Writing() const { return writing_.load() != 0; }

private:
    HRESULT Write(const ActivityRecord& record);

    std::unique_ptr<ActivityBufferWriter> writer_;
    std::deque<std::unique_ptr<ActivityRecord>> queue_;
    std::atomic<int> writing_{0};
    bool queueFull_ = false;
    std::string lastError_;
};

}  // namespace kv::odbc
