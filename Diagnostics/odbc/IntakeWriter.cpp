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
        if (writer_)
            writer_->Write(*record);
}

HRESULT IntakeWriter::ApplyBufferSettings(const BufferSettings& s)
{
    const BufferLockGuard guard(BufferLock());
    if (!writer_) {
        try {
            writer_ = std::make_unique<ActivityBufferWriter>();
        } catch (const std::bad_alloc&) {
            return 0;
        }
    }
    return writer_->Open(s.folder, s.noSchedule, s.scheduleKind, s.agePruning, s.ageUnit, s.ageValue, s.countPruning,
                         s.countValue, s.fourDigitYear);
}

int IntakeWriter::WriteOrQueue(std::unique_ptr<ActivityRecord> record)
{
    if (!record)
        return 0;
    // A look without the lock: the queue is for records that arrive while another
    // thread writes.
    if (!writing_.load())
        return WriteNow(std::move(record));
    return QueueRecord(std::move(record));
}

int IntakeWriter::WriteNow(std::unique_ptr<ActivityRecord> record)
{
    const BufferLockGuard guard(BufferLock());
    writing_ = 1;
    for (int written = 0; record;) {
        if (writer_)
            writer_->Write(*record);  // a failed write is the writer's to report
        record.reset();
        if (++written == kWritesPerCall || queue_.empty())
            break;
        record = std::move(queue_.front());
        queue_.pop_front();
    }
    writing_ = 0;
    return 1;
}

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

std::size_t IntakeWriter::Queued() const
{
    const BufferLockGuard guard(BufferLock());
    return queue_.size();
}

bool IntakeWriter::QueueFull() const
{
    const BufferLockGuard guard(BufferLock());
    return queueFull_;
}

}  // namespace kv::odbc
