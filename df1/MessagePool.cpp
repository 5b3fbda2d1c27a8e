/*
 * Holds packets in three slots found by state or by packet address: AddCmdMsg takes over a packet,
 * SetReply pairs a reply with it, and PurgeMsg frees both unless the engine still uses one.
 */
#include "df1/MessagePool.h"

#include <cstring>

namespace kv::df1 {

std::unique_ptr<PacketBuffer> MessagePool::AllocBuffer()
{
    auto packet = std::make_unique<PacketBuffer>();
    std::memset(packet.get(), 0, sizeof(PacketBuffer));
    return packet;
}

int MessagePool::AddCmdMsg(std::unique_ptr<PacketBuffer> packet, SlotState state)
{
    int slot = Find(SlotFree);
    if (slot < 0)
        return -1;
    // Assigning a whole new Slot also clears the error and reply of the slot's last use.
    slots_[slot] = Slot{state, 0, std::move(packet), nullptr};
    return slot;
}

void MessagePool::SetReply(int slot, std::unique_ptr<PacketBuffer> packet, SlotState state)
{
    if (!valid(slot))
        return;
    slots_[slot].reply = std::move(packet);
    slots_[slot].state = state;
}

void MessagePool::PurgeMsg(int slot, const PacketBuffer* engineHeld)
{
    if (!valid(slot))
        return;
    Slot& s = slots_[slot];
    // The engine works with a raw pointer, so freeing its packet here would leave that pointer
    // dangling. An abandoned slot stays closed to AddCmdMsg until purged again.
    if (engineHeld && (s.command.get() == engineHeld || s.reply.get() == engineHeld)) {
        s.state = SlotAbandoned;
        return;
    }
    s = Slot{};
}

int MessagePool::FindMsg(const PacketBuffer* packet) const
{
    for (int i = 0; i < kPoolSlots; ++i)
        if (packet && (slots_[i].command.get() == packet || slots_[i].reply.get() == packet))
            return i;
    return -1;
}

int MessagePool::Find(SlotState state, int from) const
{
    for (int i = from < 0 ? 0 : from; i < kPoolSlots; ++i)
        if (slots_[i].state == state)
            return i;
    return -1;
}

}  // namespace kv::df1
