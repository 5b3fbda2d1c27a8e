// Writes the records of logged items to the log that holds their source's key, keeping
// every log it writes to open between records: which log a source belongs to comes from
// the registry (answered from memory while nothing changes there), and the log's files
// follow whatever another process does to them (clear, backup, records dropped). Safe to
// use from several threads at once.
#pragma once

#include "Diagnostics/native/NativeRecord.h"
#include "platform/eventlog/EventLog.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kv::diagnostics::native {

class RecordWriter {
public:
    // An event-log error; ERROR_SUCCESS once the record is stored.
    long write(ItemRecord record, std::uint32_t eventId);

private:
    kv::eventlog::EventLog* logFor(const std::string& source, long& rc);

    std::mutex mutex_;
    // By upper-cased log name; a log stays open as long as the writer.
    std::map<std::string, std::unique_ptr<kv::eventlog::EventLog>> logs_;
};

}  // namespace kv::diagnostics::native
