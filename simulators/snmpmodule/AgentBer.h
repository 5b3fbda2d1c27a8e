// The module's own reading and writing of SNMP version 1 messages (RFC 1157 in BER),
// written from the standard apart from the driver's codec, so that a fault shared by the
// two cannot hide. Only what an agent needs: requests in, responses out.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kv::snmpmodule {

using Bytes = std::vector<std::uint8_t>;
using ObjectId = std::vector<std::uint32_t>;

namespace tag {
inline constexpr std::uint8_t Integer = 0x02, OctetString = 0x04, Null = 0x05, ObjectIdentifier = 0x06,
                              Sequence = 0x30, IpAddress = 0x40, GetRequest = 0xA0, GetNextRequest = 0xA1,
                              GetResponse = 0xA2, SetRequest = 0xA3;
}

struct Binding {
    ObjectId name;
    std::uint8_t type = tag::Null;
    Bytes value;  // contents as on the wire (an INTEGER in its two's complement bytes)
};

struct Message {
    std::int64_t version = 0;
    std::string community;
    std::uint8_t pduType = tag::GetRequest;
    std::int64_t requestId = 0;
    std::int64_t errorStatus = 0;
    std::int64_t errorIndex = 0;
    std::vector<Binding> bindings;
};

std::optional<Message> decodeMessage(std::span<const std::uint8_t> data);
Bytes encodeMessage(const Message& message);

// Values of bindings.
Bytes integerContents(std::int64_t value);
std::optional<std::int64_t> integerValue(const Binding& binding);
ObjectId parseObjectId(const std::string& dotted);
std::string dotted(const ObjectId& id);
Bytes objectIdContents(const ObjectId& id);

}  // namespace kv::snmpmodule
