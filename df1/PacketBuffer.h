// The 271-byte packet buffer that the DF1 engine and the link layer share: the engine
// reads a packet to send from it and writes a received frame into it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv::df1 {

constexpr std::size_t kMaxDataBytes = 251;        // data after CMD STS TNS
constexpr std::size_t kMaxFromCmd = 255;          // CMD to the end of the data

// Results of a transmission (byte `result`).
constexpr std::uint8_t kResultAcked = 1;
constexpr std::uint8_t kResultNoAck = 7;
constexpr std::uint8_t kResultNaked = 8;
constexpr std::uint8_t kResultShutDown = 255;

#pragma pack(push, 1)
struct PacketBuffer {
    std::uint8_t unused[4];
    std::uint8_t result;       // 4
    std::uint8_t received;     // 5: 0 when a frame has been received
    std::uint16_t tns;         // 6
    std::uint16_t dst;         // 8
    std::uint16_t src;         // 10
    std::uint8_t dstPresent;   // 12
    std::uint8_t srcPresent;   // 13
    std::uint16_t count;       // 14: bytes from CMD to the end of the data
    std::uint8_t cmd;          // 16
    std::uint8_t sts;          // 17
    std::uint8_t tnsLow;       // 18
    std::uint8_t tnsHigh;      // 19
    std::uint8_t data[kMaxDataBytes];  // 20

    // CMD, STS, TNS and the data as one run of `count` bytes.
    std::uint8_t* fromCmd() { return reinterpret_cast<std::uint8_t*>(this) + 16; }
    const std::uint8_t* fromCmd() const { return reinterpret_cast<const std::uint8_t*>(this) + 16; }
};
#pragma pack(pop)

static_assert(sizeof(PacketBuffer) == 271);
static_assert(offsetof(PacketBuffer, result) == 4);
static_assert(offsetof(PacketBuffer, tns) == 6);
static_assert(offsetof(PacketBuffer, dst) == 8);
static_assert(offsetof(PacketBuffer, count) == 14);
static_assert(offsetof(PacketBuffer, cmd) == 16);
static_assert(offsetof(PacketBuffer, data) == 20);

}  // namespace kv::df1
