// SNMP version 1 messages in ASN.1 BER, with this client's limits: identifiers of one
// byte, lengths of at most 0xFFFF when writing and four length bytes when reading, 32-bit
// integers, object identifiers of at most 64 sub-identifiers below 65536 whose contents
// take at most 76 bytes, messages of at most 1500 bytes.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::snmp {

using Oid = std::vector<std::uint16_t>;
using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kMaxMessage = 1500;
inline constexpr std::size_t kMaxOidLength = 64;
inline constexpr std::size_t kMaxOidContents = 76;
inline constexpr std::size_t kMaxCommunity = 127;

enum Command : std::uint8_t {
    kGetRequest = 0xA0,
    kGetNextRequest = 0xA1,
    kGetResponse = 0xA2,
    kSetRequest = 0xA3,
    kTrap = 0xA4,
};

enum ValueType : std::uint8_t {
    kInteger = 0x02,
    kOctetString = 0x04,
    kNull = 0x05,
    kObjectId = 0x06,
    kSequence = 0x30,
    kIpAddress = 0x40,
    kCounter = 0x41,
    kGauge = 0x42,
    kTimeTicks = 0x43,
    kOpaque = 0x44,
};

// An integer value is held as 4 bytes in host order; an object identifier value as its
// 16-bit sub-identifiers in host order (so twice the count in bytes).
struct Variable {
    Oid name;
    std::uint8_t type = kNull;
    Bytes value;
};

struct Pdu {
    std::optional<sockaddr_in> address;  // none: the session's peer
    std::uint8_t command = kGetRequest;
    std::int32_t requestId = 0;
    std::int32_t errorStatus = -1;
    std::int32_t errorIndex = -1;
    // Only in a received trap.
    Oid enterprise;
    std::uint8_t agentAddress[4] = {};
    std::int32_t genericTrap = 0;
    std::int32_t specificTrap = 0;
    std::uint32_t timeStamp = 0;
    std::vector<Variable> variables;
};

// Where the decoder's notes go ("bad type returned (%x)", "Wrong version: %d").
using DiagnosticSink = std::function<void(std::string_view)>;

// Appends BER items to a buffer of fixed capacity; a write that does not fit fails and
// leaves the writer failed.
class BerWriter {
public:
    explicit BerWriter(std::size_t capacity) : capacity_(capacity) {}
    bool header(std::uint8_t type, std::size_t length);
    bool integer(std::uint8_t type, std::int32_t value);
    bool octets(std::uint8_t type, std::span<const std::uint8_t> bytes);
    bool null();
    bool oid(std::span<const std::uint16_t> oid);
    // A constructed item around what another writer holds.
    bool wrap(std::uint8_t type, const BerWriter& inner);
    bool ok() const { return ok_; }
    const Bytes& bytes() const { return bytes_; }

private:
    bool put(std::span<const std::uint8_t> bytes);
    std::size_t capacity_;
    Bytes bytes_;
    bool ok_ = true;
};

// Reads BER items from received bytes; every length is checked against the bytes left.
class BerReader {
public:
    explicit BerReader(std::span<const std::uint8_t> data) : data_(data) {}
    // The next item's type and content length; the position moves to its contents.
    bool header(std::uint8_t& type, std::size_t& length);
    bool expect(std::uint8_t expected, std::size_t& length);
    // Integers of the INTEGER and the counter types; the type byte is returned.
    bool integer(std::uint8_t& type, std::int32_t& value);
    bool octets(std::uint8_t& type, Bytes& out, std::size_t capacity);
    bool oid(Oid& out);
    bool null();
    // A reader over the next `length` bytes; the position moves past them.
    std::optional<BerReader> take(std::size_t length);
    bool atEnd() const { return pos_ == data_.size(); }

private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

// The whole message: SEQUENCE { version 0, community, PDU }. None when it does not fit in
// 1500 bytes, a variable has a type that cannot be sent or an OID breaks the limits.
std::optional<Bytes> BuildSnmpMessage(std::string_view community, const Pdu& pdu);

// A received message. None when it does not parse ("Mangled packet").
std::optional<Pdu> ParseSnmpMessage(std::span<const std::uint8_t> data, const DiagnosticSink& diagnostic = {});

}  // namespace kv::snmp
