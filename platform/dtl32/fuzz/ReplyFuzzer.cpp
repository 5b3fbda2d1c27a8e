// libFuzzer target: arbitrary bytes as what a device sends back: an encapsulation header,
// SendRRData and SendUnitData items, and the message router reply inside them.
#include "platform/dtl32/Frames.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kv::dtl32;
    const std::span<const std::uint8_t> bytes(data, size);
    if (size >= kEncapsulationHeader)
        decodeHeader(bytes.first(kEncapsulationHeader));
    if (const auto rr = rrReply(bytes))
        decodeRouterReply(*rr);
    if (const auto unit = unitReply(bytes))
        decodeRouterReply(unit->message);
    decodeRouterReply(bytes);
    return 0;
}
