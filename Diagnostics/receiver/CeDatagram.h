// The datagram in which a CE device sends log records:
//
//   offset 0   u16 type, big-endian (only kCeDatagramType carries records)
//          2   u16 number of records, big-endian
//          4   32 bytes station name (16 UTF-16LE characters, zero-padded; not used here)
//         36   the records, one after the other
//
//   record 0   16 bytes not used here
//         16   u32 L, little-endian: the bytes after this 20-byte prefix (next record at 20 + L)
//         20   u16 S, little-endian: the payload's size
//         22   S bytes payload: one log item stream
//
// A datagram is at most kCeDatagramMaxSize bytes long.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace kv::diagnostics {

inline constexpr std::uint16_t kCeDatagramType = 2;
inline constexpr std::size_t kCeDatagramMaxSize = 2000;
inline constexpr std::size_t kCeRecordsOffset = 36;
inline constexpr std::size_t kCeRecordHeadSize = 22;

// Calls `record` with each record's payload in order, for at most the datagram's count of
// records, while the record's head and payload lie wholly inside `datagram`; `record`
// returns false to stop. A datagram of another type, with a count of 0 or too short for its
// header gives none. The number of payloads handed over.
std::size_t forEachCeRecord(std::span<const std::uint8_t> datagram,
                            const std::function<bool(std::span<const std::uint8_t>)>& record);

}  // namespace kv::diagnostics
