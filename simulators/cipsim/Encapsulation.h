// EtherNet/IP encapsulation: the 24-byte header and the common packet format (CPF) items
// that SendRRData and SendUnitData carry.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kv::cipsim {

namespace command {
inline constexpr std::uint16_t kRegisterSession = 0x65;
inline constexpr std::uint16_t kUnRegisterSession = 0x66;
inline constexpr std::uint16_t kSendRRData = 0x6F;
inline constexpr std::uint16_t kSendUnitData = 0x70;
}  // namespace command

namespace item {
inline constexpr std::uint16_t kNullAddress = 0x0000;
inline constexpr std::uint16_t kConnectedAddress = 0x00A1;
inline constexpr std::uint16_t kConnectedData = 0x00B1;
inline constexpr std::uint16_t kUnconnectedData = 0x00B2;
}  // namespace item

inline constexpr std::uint32_t kInvalidCommand = 0x0001;
inline constexpr std::uint32_t kInvalidSession = 0x0064;
inline constexpr std::uint32_t kInvalidLength = 0x0065;
inline constexpr std::size_t kHeaderSize = 24;
// The largest encapsulation data that one packet may carry.
inline constexpr std::size_t kMaxData = 65511;

struct Header {
    std::uint16_t command = 0;
    std::uint16_t length = 0;
    std::uint32_t session = 0;
    std::uint32_t status = 0;
    std::uint64_t context = 0;
    std::uint32_t options = 0;
};

struct CpfItem {
    std::uint16_t type = 0;
    std::vector<std::uint8_t> data;
};

Header decodeHeader(std::span<const std::uint8_t, kHeaderSize> bytes);
std::vector<std::uint8_t> encodePacket(const Header& header, std::span<const std::uint8_t> data);

// The interface handle, time-out and items of SendRRData/SendUnitData data; empty when the
// item count or lengths run past the data.
std::optional<std::vector<CpfItem>> decodeCpf(std::span<const std::uint8_t> data);
std::vector<std::uint8_t> encodeCpf(const std::vector<CpfItem>& items);

}  // namespace kv::cipsim
