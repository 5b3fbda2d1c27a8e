// libFuzzer target: what reaches the driver from outside, read as the driver reads it. The
// first byte picks the reader: an identify reply from the controller (at most the 256-byte
// reply buffer) or a route text from the host.
#include "drivers/nimbrel/IdentifyReply.h"
#include "drivers/nimbrel/Route.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t* body = data + 1;
    const std::size_t length = size - 1;
    if (data[0] & 1) {
        const auto decoded = kv::nimbrel::DecodeIdentifyReply(
            {body, length < kv::nimbrel::kReplyBufferSize ? length : kv::nimbrel::kReplyBufferSize});
        for (const auto& line : decoded.lines)
            if (line.size() > 49)
                __builtin_trap();  // a more-information line holds 49 characters
    } else {
        const auto route = kv::nimbrel::ParseAddress(std::string_view(reinterpret_cast<const char*>(body), length));
        if (route.valid && (route.port < 1 || route.speedIndex < 0 || route.speedIndex > 2))
            __builtin_trap();
    }
    return 0;
}
