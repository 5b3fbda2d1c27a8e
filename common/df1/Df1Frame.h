// The DF1 full-duplex frame: DLE STX, the body (DST SRC CMD STS TNS-low TNS-high data)
// with every DLE doubled, DLE ETX, then the check. BCC is one byte, the two's complement
// of the 8-bit sum of the body; CRC is CRC-16/ARC over the body and the ETX byte, sent
// low byte first. The check bytes are never doubled.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kv::df1 {

constexpr std::uint8_t DLE = 0x10;
constexpr std::uint8_t STX = 0x02;
constexpr std::uint8_t ETX = 0x03;
constexpr std::uint8_t ENQ = 0x05;
constexpr std::uint8_t ACK = 0x06;
constexpr std::uint8_t NAK = 0x15;

enum class CheckKind { Bcc, Crc };

// Accumulates the check of one frame a byte at a time, as sender and receiver need it.
class FrameCheck {
public:
    explicit FrameCheck(CheckKind kind = CheckKind::Bcc) : kind_(kind) {}

    void reset(CheckKind kind) { kind_ = kind; sum_ = 0; crc_ = 0; }
    // A body byte (unstuffed). In CRC mode the closing ETX is added with addEtx().
    void add(std::uint8_t byte);
    void addEtx() { if (kind_ == CheckKind::Crc) crc_ = crc16Update(crc_, ETX); }

    CheckKind kind() const { return kind_; }
    std::uint8_t bcc() const { return static_cast<std::uint8_t>(-sum_); }
    std::uint16_t crc() const { return crc_; }
    // The check bytes in wire order: one BCC byte, or CRC low then high.
    std::vector<std::uint8_t> bytes() const;

    static std::uint16_t crc16Update(std::uint16_t crc, std::uint8_t byte);

private:
    CheckKind kind_;
    std::uint8_t sum_ = 0;
    std::uint16_t crc_ = 0;
};

std::uint8_t bcc(std::span<const std::uint8_t> body);
// CRC-16/ARC over the body followed by ETX.
std::uint16_t crc16(std::span<const std::uint8_t> body);

// The complete frame on the wire for one body.
std::vector<std::uint8_t> encodeFrame(std::span<const std::uint8_t> body, CheckKind kind);

}  // namespace kv::df1
