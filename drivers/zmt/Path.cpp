/*
 * Builds a request path by appending segments and refreshing the word count in byte 0 after each.
 * Class 0xA1 and instance 1 give 02 20 A1 24 01.
 */
#include "drivers/zmt/Path.h"

void CPath::Put(std::uint8_t b)
{
    // A full buffer keeps the path it has; six segments of the longest form still fit.
    if (length_ < kCapacity)
        bytes_[length_++] = b;
}

void CPath::Add(unsigned kind, std::uint32_t value)
{
    const unsigned format = value <= 0xFF ? 0 : value <= 0xFFFF ? 1 : 2;
    // A segment that does not fit is dropped whole, so the path never ends in half a segment.
    if (length_ + (format == 0 ? 2 : format == 1 ? 4 : 6) > kCapacity)
        return;
    Put(static_cast<std::uint8_t>(0x20 | kind << 2 | format));
    if (format == 0) {
        Put(static_cast<std::uint8_t>(value));
        bytes_[0] = static_cast<std::uint8_t>((length_ - 1) / 2);
        return;
    }
    Put(0);
    for (unsigned i = 0; i < (format == 1 ? 2u : 4u); ++i)
        Put(static_cast<std::uint8_t>(value >> (8 * i)));
    bytes_[0] = static_cast<std::uint8_t>((length_ - 1) / 2);
}

void CPath::SetByte(std::size_t index, std::uint8_t value)
{
    if (index < kCapacity)
        bytes_[index] = value;
}
