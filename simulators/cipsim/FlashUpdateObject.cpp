/*
 * Answers the update and transfer services and stores the received image blocks per instance. An
 * accepted update request empties the instance's block list and notes how many bytes are due; each
 * transfer then adds a block and lowers that number until the update ends. The block lists, due
 * counts and update records share one mutex, so tests can read them while requests are being
 * handled.
 */
#include "simulators/cipsim/FlashUpdateObject.h"

#include "simulators/cipsim/Bytes.h"

namespace kv::cipsim {

Reply FlashUpdateObject::handle(const Request& request)
{
    // A missing instance counts as 0 and is refused, so class-level requests get no answer from
    // this object but an error.
    const std::uint32_t instance = request.path.instance.value_or(0);
    if (instance == 0 || instance > config_.instanceCount)
        return errorReply(request, status::kPathDestinationUnknown);

    Reader in(request.data);
    Reply reply;
    reply.service = request.service;
    Writer out;
    switch (request.service) {
    case kUpdate:
    case kUpdate2: {
        if (request.service == kUpdate2 && !config_.update2)
            return errorReply(request, status::kServiceNotSupported);
        // Update carries two 32-bit fields, 8 bytes; Update2 adds two 16-bit fields and a 32-bit
        // one, 16 bytes. The size must match exactly.
        const std::size_t need = request.service == kUpdate ? 8 : 16;
        if (request.data.size() < need)
            return errorReply(request, status::kNotEnoughData);
        if (request.data.size() > need)
            return errorReply(request, status::kTooMuchData);
        // Braced initializers are evaluated left to right, so the first read is the size and the
        // second the starting location.
        UpdateRecord record{request.service, instance, in.u32(), in.u32()};
        if (request.service == kUpdate2) {
            record.compatibility = in.u16();
            record.vendor = in.u16();
            record.serial = in.u32();
        }
        {
            std::lock_guard lock(mutex_);
            // The check and the new entry happen under one lock, so two simultaneous requests for
            // an instance cannot both be accepted. A refused request leaves no record and keeps
            // the blocks already received.
            if (due_.contains(instance))
                return errorReply(request, status::kObjectStateConflict);
            updates_.push_back(record);
            blocks_[instance].clear();
            // A size of 0 has no bytes to wait for; an entry for it would refuse the next update
            // request although nothing is due.
            if (record.size > 0)
                due_[instance] = record.size;
        }
        out.u16(config_.revisionCheck).u16(config_.incrementalBurn).u16(config_.chunkSize);
        out.u8(config_.major).u8(config_.minor).u32(config_.uploadSize);
        break;
    }
    case kTransfer: {
        if (request.data.size() < 4)
            return errorReply(request, status::kNotEnoughData);
        const std::uint32_t field = in.u32();
        auto bytes = in.rest();
        {
            std::lock_guard lock(mutex_);
            // With a configured state above 2 the block is not stored and the update ends, yet the
            // reply still echoes the block field together with that state.
            const bool accepted = config_.transferState <= 2;
            if (accepted)
                blocks_[instance].push_back({field, {bytes.begin(), bytes.end()}});
            // The last bytes end the update, and so does a failed transfer.
            if (auto due = due_.find(instance); due != due_.end()) {
                // An update of 600 bytes sent in blocks of 256 goes from 600 to 344 to 88, and the
                // last 88 bytes erase the entry. Comparing first also keeps the unsigned count
                // from wrapping when a block holds more than is due.
                if (!accepted || due->second <= bytes.size())
                    due_.erase(due);
                else
                    due->second -= bytes.size();
            }
        }
        out.u32(field).u16(config_.transferState);
        break;
    }
    default:
        return errorReply(request, status::kServiceNotSupported);
    }
    reply.data = out.take();
    return reply;
}

std::vector<std::uint8_t> FlashUpdateObject::image(std::uint32_t instance) const
{
    std::lock_guard lock(mutex_);
    std::vector<std::uint8_t> out;
    if (auto it = blocks_.find(instance); it != blocks_.end())
        for (const auto& block : it->second)
            out.insert(out.end(), block.bytes.begin(), block.bytes.end());
    return out;
}

// One entry per accepted block in the order received, the same order in which image() joins their
// bytes.
std::vector<std::uint32_t> FlashUpdateObject::blockFields(std::uint32_t instance) const
{
    std::lock_guard lock(mutex_);
    std::vector<std::uint32_t> out;
    if (auto it = blocks_.find(instance); it != blocks_.end())
        for (const auto& block : it->second)
            out.push_back(block.field);
    return out;
}

bool FlashUpdateObject::holdsImage() const
{
    std::lock_guard lock(mutex_);
    // An update request leaves an empty list under its instance, so having an entry in the map
    // does not yet mean having an image.
    for (const auto& [instance, blocks] : blocks_)
        if (!blocks.empty())
            return true;
    return false;
}

// Without this, an update cut off by a reset would go on refusing new update requests for its
// instance with a state conflict.
void FlashUpdateObject::endUpdates()
{
    std::lock_guard lock(mutex_);
    due_.clear();
}

std::vector<UpdateRecord> FlashUpdateObject::updates() const
{
    std::lock_guard lock(mutex_);
    return updates_;
}

}  // namespace kv::cipsim
