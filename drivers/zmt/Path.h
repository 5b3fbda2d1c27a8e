// CPath: a request path of logical segments, with its size in 16-bit words in byte 0.
#pragma once

#include <cstddef>
#include <cstdint>

class CPath {
public:
    static constexpr std::size_t kCapacity = 52;

    CPath() = default;

    void AddClass(std::uint32_t value) { Add(0, value); }
    void AddInstance(std::uint32_t value) { Add(1, value); }
    void AddAttribute(std::uint32_t value) { Add(4, value); }

    const std::uint8_t* Data() const { return bytes_; }
    std::size_t Length() const { return length_; }
    void SetByte(std::size_t index, std::uint8_t value);

private:
    // Segment byte 0x20 | kind << 2 | format; 16- and 32-bit values follow a pad byte.
    void Add(unsigned kind, std::uint32_t value);
    void Put(std::uint8_t b);

    std::uint8_t bytes_[kCapacity] = {};
    std::size_t length_ = 1;
};
