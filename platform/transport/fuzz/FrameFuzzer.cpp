// libFuzzer target: arbitrary bytes as the body of a transport frame; what decodes must
// encode to bytes that decode to the same message.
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
    // A name given twice keeps its last value, so the encoding may be shorter.
    if (bytes.size() > size + Frame::kPrefixSize)
        __builtin_trap();
    const auto again = Frame::decode({bytes.data() + Frame::kPrefixSize, bytes.size() - Frame::kPrefixSize});
    if (!again || again->message.properties() != frame->message.properties() ||
        again->message.body() != frame->message.body())
        __builtin_trap();
    return 0;
}
