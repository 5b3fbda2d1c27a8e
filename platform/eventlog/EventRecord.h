// One event-log record in the bytes Windows keeps (EVENTLOGRECORD), and the legacy
// event-log file's header and end-of-file record. The store, ReadEventLog's buffers and
// backup files all carry records in this layout, little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kv::eventlog {

constexpr std::uint16_t EVENTLOG_SUCCESS = 0;
constexpr std::uint16_t EVENTLOG_ERROR_TYPE = 1;
constexpr std::uint16_t EVENTLOG_WARNING_TYPE = 2;
constexpr std::uint16_t EVENTLOG_INFORMATION_TYPE = 4;
constexpr std::uint16_t EVENTLOG_AUDIT_SUCCESS = 8;
constexpr std::uint16_t EVENTLOG_AUDIT_FAILURE = 16;

constexpr std::uint32_t kRecordSignature = 0x654C664C;  // "LfLe"
constexpr std::size_t kRecordFixedSize = 56;            // fields up to DataOffset
constexpr std::size_t kRecordMinSize = kRecordFixedSize + 4;
// Windows' limit for one record; larger lengths are taken as damage.
constexpr std::size_t kRecordMaxSize = 0x3FFFF;

struct EventRecord {
    std::uint32_t recordNumber = 0;
    std::uint32_t timeGenerated = 0;  // seconds since 1970, UTC
    std::uint32_t timeWritten = 0;
    std::uint32_t eventId = 0;
    std::uint16_t eventType = 0;
    std::uint16_t eventCategory = 0;
    std::u16string sourceName;
    std::u16string computerName;
    std::vector<std::uint8_t> userSid;
    std::vector<std::u16string> strings;
    std::vector<std::uint8_t> data;
};

// The record's bytes: fixed part, source and computer name (NUL-terminated), the SID, the
// strings, the data, padding to 4 bytes (4 more when there are neither strings nor data)
// and the length again.
std::vector<std::uint8_t> encodeRecord(const EventRecord& record);

// Length of the record that starts at `bytes` when it is whole and well formed (both
// lengths agree, the signature is right, every offset and count stays inside); else 0.
std::size_t validRecordLength(const std::uint8_t* bytes, std::size_t available);

// Decodes a record checked by validRecordLength; false when it is not well formed.
bool decodeRecord(const std::uint8_t* bytes, std::size_t available, EventRecord& out);

// The legacy log file: a 48-byte header, the records, a 40-byte end-of-file record.
constexpr std::size_t kFileHeaderSize = 0x30;
constexpr std::size_t kEofRecordSize = 0x28;

struct FileHeaderInfo {
    std::uint32_t endOffset = 0;  // where the end-of-file record starts
    std::uint32_t currentRecordNumber = 0;  // the number the next record would get
    std::uint32_t oldestRecordNumber = 0;
    std::uint32_t maxSize = 0;
    std::uint32_t retention = 0;
};

std::vector<std::uint8_t> encodeFileHeader(const FileHeaderInfo& info);
std::vector<std::uint8_t> encodeEofRecord(const FileHeaderInfo& info);

}  // namespace kv::eventlog
