/*
 * Plays one simulated device: handle() records each request, lets the fault table replace or alter
 * the answer, and passes the rest to the identity or flash object by class. A successful reset
 * starts an offline and then a busy period, worked out from resetAt_ on each query. mutex_ guards
 * the request log and the reset state.
 */
#include "simulators/cipsim/Device.h"

namespace kv::cipsim {

Device::Device(DeviceConfig config)
    : config_(std::move(config)), identity_(config_.identities), flash_(config_.flash)
{
}

bool Device::reachable() const
{
    return Clock::now() >= reachableAt();
}

Device::Clock::time_point Device::reachableAt() const
{
    std::lock_guard lock(mutex_);
    return resetAt_ ? *resetAt_ + config_.offlineTime : Clock::now();
}

std::optional<std::uint16_t> Device::startingStatus() const
{
    std::lock_guard lock(mutex_);
    if (resetAt_ && Clock::now() < *resetAt_ + config_.offlineTime + config_.busyTime) {
        const std::uint16_t base = config_.identities.empty() ? 0 : config_.identities.front().status;
        // Bits 4 to 7 become 1 and the others stay: 0x0064 gives 0x0014.
        return static_cast<std::uint16_t>((base & ~0x00F0u) | 0x0010u);
    }
    return std::nullopt;
}

std::optional<Revision> Device::revision() const
{
    std::lock_guard lock(mutex_);
    return revision_;
}

Reply Device::handle(const Request& request, bool connected)
{
    {
        // Logged before any check, so invalid and silenced requests count too. The lock ends with
        // this block because startingStatus() and revision() take it again.
        std::lock_guard lock(mutex_);
        requests_.push_back({request.service, request.path.classId, request.path.instance,
                             request.path.attribute, connected});
    }
    received_.notify_all();
    if (!request.path.valid) {
        Reply reply = errorReply(request, status::kPathSegmentError);
        reply.data = {request.path.remainingWords};
        return reply;
    }
    std::optional<std::uint32_t> block;
    // Little-endian: 01 02 00 00 is block 513.
    if (request.service == FlashUpdateObject::kTransfer && request.data.size() >= 4)
        block = request.data[0] | request.data[1] << 8 | request.data[2] << 16 |
                static_cast<std::uint32_t>(request.data[3]) << 24;
    const auto fault = faults_.take(request, block);
    // Status and Silent answer before the identity or flash object sees the request; other faults
    // are applied to the finished reply below.
    if (fault && fault->kind == Fault::Kind::Status) {
        Reply reply = errorReply(request, fault->generalStatus, fault->extendedStatus);
        reply.data = fault->data;
        return reply;
    }
    if (fault && fault->kind == Fault::Kind::Silent) {
        Reply reply;
        reply.silent = true;
        return reply;
    }

    Reply reply;
    const std::uint32_t classId = request.path.classId.value_or(0);
    if (classId == IdentityObject::kClass) {
        reply = identity_.handle(request, startingStatus(), revision());
        if (request.service == IdentityObject::kReset && reply.generalStatus == status::kSuccess) {
            std::lock_guard lock(mutex_);
            resetAt_ = Clock::now();
            ++resets_;
            // Asked before endUpdates(), while the flash object is still as the update left it.
            if (config_.revisionAfterUpdate && flash_.holdsImage())
                revision_ = config_.revisionAfterUpdate;
            flash_.endUpdates();
        }
    } else if (classId == flash_.classId()) {
        reply = flash_.handle(request);
    } else {
        reply = errorReply(request, status::kPathDestinationUnknown);
    }
    if (fault)
        FaultTable::apply(*fault, reply);
    return reply;
}

std::vector<RequestRecord> Device::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

bool Device::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    // Counts every request logged so far, not only those after the call; false when the time runs
    // out first.
    return received_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

unsigned Device::resets() const
{
    std::lock_guard lock(mutex_);
    return resets_;
}

}  // namespace kv::cipsim
