// The messages between the log managers and the multiplexor: their types, properties
// and bodies. Properties are decimal texts; bodies from outside are checked for size
// before use.
#pragma once

#include "Diagnostics/core/DiagnosticsKey.h"
#include "platform/com/ComTypes.h"
#include "platform/transport/Message.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kv::diagnostics {

enum class MsgType : std::int32_t {
    Item = 1,
    SyncItem = 2,
    AdaptorRequest = 3,
    AdaptorList = 4,
    SyncAnswer = 5,
    RoutingChange = 8,
};

inline constexpr std::string_view kMsgTypeProperty = "MSGTYPE";
inline constexpr std::string_view kTransIdProperty = "transid";
inline constexpr std::string_view kHResultProperty = "HRESULT";
// "1" on an item message whose item carries the CE mark, which its stream does not hold.
inline constexpr std::string_view kCeMarkProperty = "ce_based_message";

void setIntProperty(kv::transport::Message& message, std::string_view name, std::int32_t value);
// A signed 32-bit decimal text, nothing else; nullopt when missing or malformed.
std::optional<std::int32_t> intProperty(const kv::transport::Message& message, std::string_view name);

// The 272-byte adaptor info block.
struct AdaptorInfo {
    static constexpr std::size_t kSize = 272;
    static constexpr std::size_t kNameChars = 128;

    std::uint32_t supportedAudiences = 0;
    std::uint32_t supportedSeverities = 0;
    RoutingMasks routed{};
    std::u16string name;  // at most 128 characters

    std::array<std::uint8_t, kSize> encode() const;
    // Nullopt when `bytes` is shorter than the block.
    static std::optional<AdaptorInfo> decode(std::span<const std::uint8_t> bytes);
};

// The 20-byte body of a routing change: the adaptor's class id and its four masks.
struct RoutingChange {
    static constexpr std::size_t kSize = 20;
    CLSID clsid{};
    RoutingMasks masks{};

    std::vector<std::uint8_t> encode() const;
    static std::optional<RoutingChange> decode(std::span<const std::uint8_t> bytes);
};

std::vector<std::uint8_t> encodeClsid(const CLSID& clsid);
std::optional<CLSID> decodeClsid(std::span<const std::uint8_t> bytes);  // exactly 16 bytes

// The adaptor list: UTF-16LE class ids in registry form joined by ";", with the
// terminating 0x0000 counted.
std::vector<std::uint8_t> encodeAdaptorList(const std::vector<CLSID>& clsids);
// The parts of a list body that are class ids; the text ends at the first 0x0000.
std::vector<CLSID> decodeAdaptorList(std::span<const std::uint8_t> bytes);

}  // namespace kv::diagnostics
