/*
 * Computes the DF1 check and builds the wire frame from a body. Everything goes through
 * FrameCheck, which must get the unstuffed body bytes first and then the ETX, before its result is
 * read.
 */
#include "common/df1/Df1Frame.h"

namespace kv::df1 {

void FrameCheck::add(std::uint8_t byte)
{
    // Both checks advance whatever the kind; kind_ decides only in addEtx() and bytes().
    sum_ = static_cast<std::uint8_t>(sum_ + byte);
    crc_ = crc16Update(crc_, byte);
}

std::vector<std::uint8_t> FrameCheck::bytes() const
{
    if (kind_ == CheckKind::Bcc)
        return {bcc()};
    return {static_cast<std::uint8_t>(crc_ & 0xFF), static_cast<std::uint8_t>(crc_ >> 8)};
}

std::uint16_t FrameCheck::crc16Update(std::uint16_t crc, std::uint8_t byte)
{
    crc ^= byte;
    // Bits leave at the low end, so 0xA001 is the polynomial 0x8005 with its bits reversed.
    for (int bit = 0; bit < 8; ++bit)
        crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    return crc;
}

std::uint8_t bcc(std::span<const std::uint8_t> body)
{
    FrameCheck check(CheckKind::Bcc);
    for (std::uint8_t b : body)
        check.add(b);
    return check.bcc();
}

std::uint16_t crc16(std::span<const std::uint8_t> body)
{
    FrameCheck check(CheckKind::Crc);
    for (std::uint8_t b : body)
        check.add(b);
    check.addEtx();
    return check.crc();
}

std::vector<std::uint8_t> encodeFrame(std::span<const std::uint8_t> body, CheckKind kind)
{
    std::vector<std::uint8_t> out{DLE, STX};
    FrameCheck check(kind);
    for (std::uint8_t b : body) {
        out.push_back(b);
        if (b == DLE)
            out.push_back(DLE);
        check.add(b);
    }
    out.push_back(DLE);
    out.push_back(ETX);
    // No effect for BCC, which leaves the ETX out.
    check.addEtx();
    for (std::uint8_t b : check.bytes())
        out.push_back(b);
    return out;
}

}  // namespace kv::df1
