// The three message slots that carry commands, replies and unsolicited commands between
// the DTL calls and the link engine. Not locked: the link layer holds its lock.
#pragma once

#include "df1/PacketBuffer.h"

#include <array>
#include <cstdint>
#include <memory>

namespace kv::df1 {

enum SlotState : std::uint8_t {
    SlotFailed = 1,
    SlotAbandoned = 2,      // purged while the engine still holds its packet
    SlotFree = 3,
    SlotCmdQueued = 4,
    SlotCmdAcked = 5,
    SlotReplyReceived = 6,
    SlotUnsolReceived = 8,
    SlotUnsolHandled = 9,
    SlotReplyQueued = 10,
    SlotReplySent = 11,
};

constexpr int kPoolSlots = 3;
constexpr std::int32_t kErrNoSlot = 32;

class MessagePool {
public:
    static std::unique_ptr<PacketBuffer> AllocBuffer();

    // The slot that now holds `packet`, or -1 when none is free (the packet is then freed).
    int AddCmdMsg(std::unique_ptr<PacketBuffer> packet, SlotState state);
    void SetReply(int slot, std::unique_ptr<PacketBuffer> packet, SlotState state);
    // Frees the slot and its packets; a slot whose packet `engineHeld` is still with
    // the engine is only marked and freed when the engine returns it.
    void PurgeMsg(int slot, const PacketBuffer* engineHeld = nullptr);
    int FindMsg(const PacketBuffer* packet) const;
    // The first slot in `state` from `from` on, or -1.
    int Find(SlotState state, int from = 0) const;

    SlotState GetState(int slot) const { return valid(slot) ? slots_[slot].state : SlotFree; }
    void SetState(int slot, SlotState state) { if (valid(slot)) slots_[slot].state = state; }
    std::int32_t GetError(int slot) const { return valid(slot) ? slots_[slot].error : kErrNoSlot; }
    void SetError(int slot, std::int32_t error) { if (valid(slot)) slots_[slot].error = error; }
    PacketBuffer* Command(int slot) const { return valid(slot) ? slots_[slot].command.get() : nullptr; }
    PacketBuffer* Reply(int slot) const { return valid(slot) ? slots_[slot].reply.get() : nullptr; }

private:
    struct Slot {
        SlotState state = SlotFree;
        std::int32_t error = 0;
        std::unique_ptr<PacketBuffer> command;
        std::unique_ptr<PacketBuffer> reply;
    };
    static bool valid(int slot) { return slot >= 0 && slot < kPoolSlots; }

    std::array<Slot, kPoolSlots> slots_;
};

}  // namespace kv::df1
