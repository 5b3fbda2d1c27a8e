// What the driver takes from an update script and leaves beside it: the new revision
// ("C/AA.3") turned into the codes sent with the flash-mode request, and the serial-number
// file zmt_num.bin.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace kv::vantor {

struct RevisionCodes {
    std::uint8_t series = 0;       // letter index x 32
    std::uint8_t revision = 0;     // letter index, 26 + letter index for a doubled letter
    std::uint8_t subrevision = 0;  // 0 when absent
};

// The revision error's detail text, as the driver reports it.
using RevisionParse = std::variant<RevisionCodes, std::string>;
// "S/R[.n]": series A to G, revision one letter or the same letter twice, subrevision 1
// to 7; letters of either case (counted as upper case).
RevisionParse parseNewRevision(std::string_view text);

// The controller's serial number s as bytes s>>16, s>>24, s, s>>8, then its two's
// complement in the same order, then four zero bytes.
std::array<std::uint8_t, 12> serialFileBytes(std::uint32_t serial);

}  // namespace kv::vantor
