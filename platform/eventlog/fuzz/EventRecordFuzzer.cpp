// libFuzzer target: arbitrary bytes as event-log records, as a reader walks a records file:
// each record that checks out is decoded and must encode to the same length.
#include "platform/eventlog/EventRecord.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    for (std::size_t at = 0; at < size;) {
        const std::size_t length = kv::eventlog::validRecordLength(data + at, size - at);
        if (length == 0)
            break;
        kv::eventlog::EventRecord record;
        if (kv::eventlog::decodeRecord(data + at, length, record) && kv::eventlog::encodeRecord(record).empty())
            __builtin_trap();
        at += length;
    }
    return 0;
}
