// libFuzzer target: arbitrary bytes arriving on a DF1 line, fed to the link engine one at
// a time, with the link timer firing and the transmitter drained now and then. The first
// byte picks the configuration (CRC or BCC, duplicate detection, embedded responses).
#include "df1/Df1Engine.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

using namespace kv::df1;

struct Line {
    PacketBuffer receive{};
    bool transmitting = false;
};

Line& line(void* context)
{
    return *static_cast<Line*>(context);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    Line state;
    ChannelTable table;
    table.context = &state;
    auto none = [](void*, std::intptr_t) -> std::intptr_t { return 0; };
    for (ChannelSlot slot : {InitChannelHW, LEDCmd, IntDisableCtrl, StartLinkTimer, PutXmitByte, GetNextXmitMsg,
                             ReturnBuffer, LinkFatal})
        table.slots[slot] = none;
    table.slots[EnableXmtrRqst] = [](void* c, std::intptr_t) -> std::intptr_t { return line(c).transmitting = true, 0; };
    table.slots[DisableXmtrRqst] = [](void* c, std::intptr_t) -> std::intptr_t { return line(c).transmitting = false, 0; };
    table.slots[AllocRcvBuffer] = [](void* c, std::intptr_t) -> std::intptr_t {
        std::memset(&line(c).receive, 0, sizeof(PacketBuffer));
        return reinterpret_cast<std::intptr_t>(&line(c).receive);
    };
    table.slots[ProcessRcvdPkt] = [](void*, std::intptr_t p) -> std::intptr_t {
        if (reinterpret_cast<const PacketBuffer*>(p)->count > kMaxFromCmd)
            __builtin_trap();  // a frame longer than the buffer was accepted
        return 0;
    };
    EngineControlBlock ecb;
    ecb.table = &table;
    ecb.configBits = data[0] & (kCfgDuplicateDetect | kCfgNoEmbedded | kCfgCrc);
    if (EngineControl(START_UP, ecb) != 0)
        return 0;
    for (std::size_t i = 1; i < size; ++i) {
        RcvChar(data[i], ecb);
        for (int guard = 0; state.transmitting && guard < 600; ++guard)
            XmtChar(ecb);
        if (i % 64 == 0)
            LinkTimerExpired(ecb);
    }
    EngineControl(SHUT_DOWN, ecb);
    return 0;
}
