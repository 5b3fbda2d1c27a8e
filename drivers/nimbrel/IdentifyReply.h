// The controller's answer to the identify command (diagnostic status) and the model table
// that its catalog text selects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kv::nimbrel {

struct Model {
    const char* catalog;
    const char* family;
    std::uint16_t vendorId, productType, productCode;
};

// The known models, in the order they are compared.
std::span<const Model> models();

// What the identify reply alone tells.
struct IdentifyReply {
    std::vector<std::string> lines;     // the more-information lines so far
    std::string catalog;                // the catalog number remembered ("MT-xx" when unknown); empty for a short reply
    const Model* model = nullptr;       // the known model, if any
    bool readStatus = false;            // go on with the hardware address and status file reads
};

inline constexpr std::size_t kReplyBufferSize = 256;

// `reply` holds exactly the bytes the controller returned (at most the reply buffer).
IdentifyReply DecodeIdentifyReply(std::span<const std::uint8_t> reply);

// "%hu.%hu" of two bytes.
std::string frnText(std::uint8_t major, std::uint8_t minor);

}  // namespace kv::nimbrel
