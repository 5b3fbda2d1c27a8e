// EPATH decoding: port segments (the route through bridges) and logical class, instance,
// attribute segments in 8-, 16- and 32-bit form.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kv::cipsim {

struct Epath {
    // Port segments in their wire form: port byte, link address byte per hop.
    std::vector<std::uint8_t> route;
    std::optional<std::uint32_t> classId;
    std::optional<std::uint32_t> instance;
    std::optional<std::uint32_t> attribute;
    // Words of the path left when decoding stopped at a segment it does not know.
    std::uint8_t remainingWords = 0;
    bool valid = true;
};

// `bytes` is the path itself (its size already taken off the wire).
Epath decodeEpath(std::span<const std::uint8_t> bytes);

}  // namespace kv::cipsim
