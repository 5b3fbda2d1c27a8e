// The bytes of one message on a connection (little-endian):
//   u32 length of what follows; u8 kind; u32 request id (0 for a one-way message);
//   u32 property count, then per property u32 + name bytes, u32 + value bytes;
//   u32 body length, body bytes.
// Every count and length is checked against the bytes left before it is used.
#pragma once

#include "platform/transport/Message.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kv::transport {

class Frame {
public:
    enum class Kind : std::uint8_t { OneWay = 1, Request = 2, Reply = 3 };

    Kind kind = Kind::OneWay;
    std::uint32_t id = 0;
    Message message;

    // The whole frame with its length prefix.
    std::vector<std::uint8_t> encode() const;
    // The whole frame of `message` in `out` (replacing what it held), without a copy of the message.
    static void encode(Kind kind, std::uint32_t id, const Message& message, std::vector<std::uint8_t>& out);
    // `bytes` is what follows the length prefix; nullopt when it is not one whole frame.
    static std::optional<Frame> decode(std::span<const std::uint8_t> bytes);

    static constexpr std::size_t kPrefixSize = 4;
};

}  // namespace kv::transport
