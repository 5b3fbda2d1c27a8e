// The EtherNet/IP and CIP frames that the library sends and the replies it reads back:
// encapsulation packets with CPF items, Unconnected Send, Forward Open and Forward Close.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kv::dtl32 {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint16_t kRegisterSession = 0x65;
inline constexpr std::uint16_t kUnRegisterSession = 0x66;
inline constexpr std::uint16_t kSendRRData = 0x6F;
inline constexpr std::uint16_t kSendUnitData = 0x70;
inline constexpr std::size_t kEncapsulationHeader = 24;
inline constexpr std::size_t kMaxEncapsulationData = 65511;

struct Packet {
    std::uint16_t command = 0;
    std::uint32_t session = 0;
    std::uint32_t status = 0;
    std::uint64_t context = 0;
    Bytes data;
};

Bytes encodePacket(const Packet& packet);
// Header fields of a 24-byte header; data stays empty.
Packet decodeHeader(std::span<const std::uint8_t> header);

// SendRRData data carrying one message router request; SendUnitData data carrying one on
// a connection with its sequence count.
Bytes rrData(std::span<const std::uint8_t> request);
Bytes unitData(std::uint32_t connectionId, std::uint16_t sequence, std::span<const std::uint8_t> request);

// The message router bytes of an SendRRData reply, or the connection id, sequence count and
// bytes of a SendUnitData one; nothing when the items do not fit the data. The bytes are
// those of `data`.
std::optional<std::span<const std::uint8_t>> rrReply(std::span<const std::uint8_t> data);
struct UnitReply {
    std::uint32_t connectionId;
    std::uint16_t sequence;
    std::span<const std::uint8_t> message;
};
std::optional<UnitReply> unitReply(std::span<const std::uint8_t> data);

// Service, path (byte 0 its size in words), data.
Bytes routerRequest(std::uint8_t service, std::span<const std::uint8_t> path, std::span<const std::uint8_t> data);
// An Unconnected Send to the connection manager that carries `request` along `route`.
Bytes unconnectedSend(std::span<const std::uint8_t> request, std::span<const std::uint8_t> route,
                      std::uint32_t timeoutMs);

// Its parts are those of the bytes decoded.
struct RouterReply {
    std::uint8_t service = 0;
    std::uint8_t generalStatus = 0;
    std::span<const std::uint8_t> extended;  // the extended status words as bytes
    std::span<const std::uint8_t> data;
};
std::optional<RouterReply> decodeRouterReply(std::span<const std::uint8_t> bytes);

struct Triad {
    std::uint16_t serial = 0;
    std::uint16_t vendor = 0;
    std::uint32_t originatorSerial = 0;
};

struct ForwardOpenArgs {
    Triad triad;
    std::uint32_t targetToOriginatorId = 0;
    std::uint8_t timeoutMultiplier = 0;
    std::uint32_t otRpi = 0, toRpi = 0;
    std::uint16_t otParameters = 0, toParameters = 0;
    std::uint8_t transport = 0;
    Bytes connectionPath;  // route port segments and the application path, in words
};
Bytes forwardOpen(const ForwardOpenArgs& args, std::uint32_t timeoutMs);
Bytes forwardClose(const Triad& triad, std::span<const std::uint8_t> connectionPath, std::uint32_t timeoutMs);

}  // namespace kv::dtl32
