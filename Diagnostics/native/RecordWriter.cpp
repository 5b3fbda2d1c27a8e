#include "Diagnostics/native/RecordWriter.h"

#include "platform/text/NoCase.h"
#include "platform/text/Utf.h"

namespace kv::diagnostics::native {

kv::eventlog::EventLog* RecordWriter::logFor(const std::string& source, long& rc)
{
    const std::string name = kv::eventlog::logOfSource(source);
    std::lock_guard guard(mutex_);
    rc = kv::eventlog::ERROR_SUCCESS;
    if (const auto it = logs_.find(kv::text::upperNoCase(name)); it != logs_.end())
        return it->second.get();
    // Kept under the name of the log opened, which is "Application" when the log's key
    // went away meanwhile.
    std::unique_ptr<kv::eventlog::EventLog> opened;
    if ((rc = kv::eventlog::EventLog::open(name, opened)) != kv::eventlog::ERROR_SUCCESS)
        return nullptr;
    auto& kept = logs_[kv::text::upperNoCase(opened->name())];
    if (!kept)
        kept = std::move(opened);
    return kept.get();
}

long RecordWriter::write(ItemRecord record, std::uint32_t eventId)
{
    long rc = kv::eventlog::ERROR_SUCCESS;
    kv::eventlog::EventLog* log = logFor(kv::text::utf16ToUtf8(record.source), rc);
    if (rc != kv::eventlog::ERROR_SUCCESS)
        return rc;
    kv::eventlog::EventRecord event;
    event.sourceName = std::move(record.source);
    event.eventType = record.type;
    event.eventCategory = record.category;
    event.eventId = eventId;
    event.strings = {std::move(record.text)};
    event.data = std::move(record.data);
    // The log locks itself; the map only ever grows, so the pointer stays good.
    return log->report(std::move(event));
}

}  // namespace kv::diagnostics::native
