/*
 * Walks the records of a datagram by their length fields, checking each head and payload against
 * the datagram's end before handing the payload to the callback.
 */
#include "Diagnostics/receiver/CeDatagram.h"

namespace kv::diagnostics {

std::size_t forEachCeRecord(std::span<const std::uint8_t> datagram,
                            const std::function<bool(std::span<const std::uint8_t>)>& record)
{
    if (datagram.size() < 4)
        return 0;
    const unsigned type = unsigned(datagram[0]) << 8 | datagram[1];
    const unsigned count = unsigned(datagram[2]) << 8 | datagram[3];
    if (type != kCeDatagramType)
        return 0;
    std::size_t handed = 0;
    // 64 bits: an offset plus a 32-bit L cannot wrap.
    std::uint64_t at = kCeRecordsOffset;
    for (unsigned i = 0; i < count; ++i) {
        if (at + kCeRecordHeadSize > datagram.size())
            break;
        const auto* head = datagram.data() + at;
        const std::uint64_t length = std::uint64_t(head[16]) | std::uint64_t(head[17]) << 8
            | std::uint64_t(head[18]) << 16 | std::uint64_t(head[19]) << 24;
        const std::size_t size = std::size_t(head[20]) | std::size_t(head[21]) << 8;
        if (at + kCeRecordHeadSize + size > datagram.size())
            break;
        // Counted before the call, so a payload that the callback refuses is included.
        ++handed;
        if (!record(datagram.subspan(at + kCeRecordHeadSize, size)))
            break;
        // L covers the two bytes of S as well: a payload of 100 bytes without padding has L = 102,
        // and the next record starts 122 bytes on.
        at += 20 + length;
    }
    return handed;
}

}  // namespace kv::diagnostics
