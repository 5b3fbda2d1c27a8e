/*
 * Writes activity records to the buffer files and holds back those that arrive while another
 * thread is writing. WriteOrQueue chooses between WriteNow and QueueRecord by the write mark, and
 * each WriteNow also works off part of the queue. The destructor tries whatever is left. The
 * writer, queue and error text are shared under BufferLock, and ApplyBufferSettings must have made
 * the writer before a write can succeed.
 */
#include "Diagnostics/odbc/IntakeWriter.h"

#include "Diagnostics/odbc/BufferLock.h"

namespace kv::odbc {

void ApplyFileSettings(const AdaptorSettings& settings, BufferSettings& buffer)
{
    buffer.scheduleKind = static_cast<std::uint16_t>(settings.PeriodicCreateFrequency);
    buffer.countValue = settings.AfterMaxFiles;
    buffer.agePruning = true;
    buffer.countPruning = false;
    switch (settings.PeriodicCreateFrequency) {
    case ActivityBufferWriter::Hourly:
        // The division drops the remainder, and the added day covers it: 100 hourly files give 4 +
        // 1 = 5 days, and 10 files give 1 day. The age unit is not set here, so the caller's must
        // be days.
        buffer.ageValue = settings.AfterMaxFiles / 24 + 1;
        break;
    case ActivityBufferWriter::Daily:
        buffer.ageValue = settings.AfterMaxFiles;
        break;
    default:
        buffer.agePruning = false;
        buffer.countPruning = true;
        break;
    }
}

IntakeWriter::~IntakeWriter()
{
    const BufferLockGuard guard(BufferLock());
    for (auto& record : queue_)
        Write(*record);
}

HRESULT IntakeWriter::ApplyBufferSettings(const BufferSettings& s)
{
    const BufferLockGuard guard(BufferLock());
    if (!writer_) {
        try {
            writer_ = std::make_unique<ActivityBufferWriter>();
        } catch (const std::bad_alloc&) {
            // Zero reads as success; the missing writer shows up in the next Write as
            // kBufferNoFileOpen.
            return 0;
        }
    }
    return writer_->Open(s.folder, s.noSchedule, s.scheduleKind, s.agePruning, s.ageUnit, s.ageValue, s.countPruning,
                         s.countValue, s.fourDigitYear);
}

// Callers already hold BufferLock. The error text is set on failure and not cleared by a later
// success.
HRESULT IntakeWriter::Write(const ActivityRecord& record)
{
    if (!writer_) {
        lastError_ = "no buffer file is open";
        return kBufferNoFileOpen;
    }
    const HRESULT hr = writer_->Write(record);
    if (FAILED(hr))
        lastError_ = writer_->LastError();
    return hr;
}

HRESULT IntakeWriter::WriteOrQueue(std::unique_ptr<ActivityRecord> record)
{
    if (!record)
        return E_POINTER;
    // A look without the lock: the queue is for records that arrive while another
    // thread writes.
    if (!writing_.load())
        return WriteNow(std::move(record));
    if (QueueRecord(std::move(record)))
        return S_OK;
    const BufferLockGuard guard(BufferLock());
    lastError_ = "too many records wait to be written";
    return kBufferWriteFailed;
}

HRESULT IntakeWriter::WriteNow(std::unique_ptr<ActivityRecord> record)
{
    if (!record)
        return E_POINTER;
    const BufferLockGuard guard(BufferLock());
    writing_ = 1;
    const HRESULT result = Write(*record);
    // Queued records were acknowledged when they were taken: one that cannot be written
    // now waits at the head of the queue for the next call.
    for (int written = 1; written < kWritesPerCall && !queue_.empty(); ++written) {
        if (FAILED(Write(*queue_.front())))
            break;
        queue_.pop_front();
    }
    writing_ = 0;
    return result;
}

// The gap between the limits stops the queue from flickering between open and full. At 500
// waiting, the record is still taken, making 501, and the mark is set; later ones are refused
// until only 489 wait.
int IntakeWriter::QueueRecord(std::unique_ptr<ActivityRecord> record)
{
    const BufferLockGuard guard(BufferLock());
    if (!record)
        return 0;
    if (queueFull_) {
        if (queue_.size() >= kQueueResume)
            return 0;
        queueFull_ = false;
    } else if (queue_.size() >= kQueueFull) {
        queueFull_ = true;
    }
    try {
        queue_.push_back(std::move(record));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

std::string IntakeWriter::LastError() const
{
    const BufferLockGuard guard(BufferLock());
    return lastError_;
}

std::size_t IntakeWriter::Queued() const
{
    const BufferLockGuard guard(BufferLock());
    return queue_.size();
}

// The mark is renewed only by QueueRecord, so it can stay true after the queue has drained.
bool IntakeWriter::QueueFull() const
{
    const BufferLockGuard guard(BufferLock());
    return queueFull_;
}

}  // namespace kv::odbc
