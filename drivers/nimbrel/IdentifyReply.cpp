/*
 * Turns the raw bytes of an identify reply into information lines, a catalog number and a model,
 * and tells whether further reads are needed. DecodeIdentifyReply works with fixed byte positions
 * and checks the length before it touches them.
 */
#include "drivers/nimbrel/IdentifyReply.h"

#include <cstring>

namespace kv::nimbrel {

namespace {

// Compared from the top, and the first catalog that begins the reply's text wins.
constexpr Model kModels[] = {
    {"MT-A1", "Mintrel Alto", 1, 14, 39},
    {"MT-A2", "Mintrel Alto", 1, 14, 47},
    {"MT-B1", "Mintrel Basso", 1, 14, 46},
    {"MT-B2", "Mintrel Basso", 1, 14, 81},
    {"MT-C1", "Mintrel Cento", 1, 12, 185},
};

constexpr std::size_t kCatalogAt = 5, kCatalogLength = 11;
constexpr std::size_t kFlagAt = 15, kNewlineAt = 16, kOsMarkAt = 17;
constexpr std::size_t kFrnAt = 25;
// 24 bytes cover the positions up to kOsMarkAt, 17; 29 bytes cover the two FRN bytes at 25 and 26.
constexpr std::size_t kShortestDecoded = 24, kShortestWithFrn = 29;

}  // namespace

std::span<const Model> models()
{
    return kModels;
}

std::string frnText(std::uint8_t major, std::uint8_t minor)
{
    return std::to_string(major) + "." + std::to_string(minor);
}

IdentifyReply DecodeIdentifyReply(std::span<const std::uint8_t> reply)
{
    IdentifyReply out;
    // The first line is a placeholder that an FRN found below replaces, so it must stay at index
    // 0.
    out.lines = {"N/A", "N/A"};
    if (reply.size() < kShortestDecoded)
        return out;
    const char* text = reinterpret_cast<const char*>(reply.data()) + kCatalogAt;
    for (const Model& m : kModels) {
        if (std::strncmp(text, m.catalog, std::strlen(m.catalog)) == 0) {
            out.model = &m;
            break;
        }
    }
    out.catalog = out.model ? out.model->catalog : "MT-xx";
    out.lines.push_back(out.model ? out.model->family : "Unknown");
    out.lines.push_back("Processor Unit");
    // The text need not end in a zero byte: strnlen stops after 11 bytes at the latest.
    out.lines.push_back("Catalog #: " + std::string(text, strnlen(text, kCatalogLength)));
    if (reply[kFlagAt] == 'T') {
        if (reply.size() >= kShortestWithFrn) {
            // Bytes 2 and 10 give "2.10"; the numbers are not padded.
            out.lines[0] = frnText(reply[kFrnAt], reply[kFrnAt + 1]);
            out.lines.push_back("FRN #: " + out.lines[0]);
        }
        return out;
    }
    // Only a newline followed by a zero byte leaves readStatus false. A reply with the T flag has
    // already returned with it false.
    out.readStatus = reply[kNewlineAt] != '\n' || reply[kOsMarkAt] != 0;
    return out;
}

}  // namespace kv::nimbrel
