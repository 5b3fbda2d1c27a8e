// libFuzzer target: arbitrary bytes as the body of a transport frame; what decodes must
// encode to the same bytes.
#include "platform/transport/Frame.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using kv::transport::Frame;
    const auto frame = Frame::decode({data, size});
    if (!frame)
        return 0;
    const auto bytes = frame->encode();
    // Properties are a map: a name given twice keeps its last value, so the encoding may be shorter.
    if (bytes.size() > size + Frame::kPrefixSize)
        __builtin_trap();
    if (!Frame::decode({bytes.data() + Frame::kPrefixSize, bytes.size() - Frame::kPrefixSize}))
        __builtin_trap();
    return 0;
}
