/*
 * Keeps a list of faults in the order they were added and picks at most one per request. A caller
 * first takes the matching fault, which spends one use, and then applies it to the reply the
 * object gave. Only the list and its use counts are under the mutex; applying touches just the
 * fault and the reply.
 */
#include "simulators/cipsim/FaultTable.h"

#include <algorithm>

namespace kv::cipsim {

void FaultTable::add(Fault fault)
{
    std::lock_guard lock(mutex_);
    entries_.push_back({std::move(fault)});
}

void FaultTable::clear()
{
    std::lock_guard lock(mutex_);
    entries_.clear();
}

std::optional<Fault> FaultTable::take(const Request& request, std::optional<std::uint32_t> block)
{
    // An empty wanted field matches anything, but a set one does not match a request that lacks
    // the field.
    auto matches = [](const auto& want, const auto& have) { return !want || (have && *want == *have); };
    std::lock_guard lock(mutex_);
    for (auto& entry : entries_) {
        const Fault& f = entry.fault;
        if (f.uses != 0 && entry.used >= f.uses)
            continue;
        if (f.service && *f.service != request.service)
            continue;
        if (!matches(f.classId, request.path.classId) || !matches(f.instance, request.path.instance) ||
            !matches(f.block, block))
            continue;
        ++entry.used;
        // Returns a copy, which stays valid when the list is cleared or grows after the lock is
        // released.
        return f;
    }
    return std::nullopt;
}

void FaultTable::apply(const Fault& fault, Reply& reply)
{
    switch (fault.kind) {
    case Fault::Kind::Status:
        reply.generalStatus = fault.generalStatus;
        reply.extendedStatus = fault.extendedStatus;
        reply.data = fault.data;
        break;
    case Fault::Kind::Short:
        // The minimum keeps resize from padding a shorter answer with zeros: keepBytes 10 leaves 4
        // bytes at 4.
        reply.data.resize(std::min(reply.data.size(), fault.keepBytes));
        break;
    case Fault::Kind::Silent:
        reply.silent = true;
        break;
    case Fault::Kind::WrongEcho:
        // Flips one bit of the echoed block field that leads a transfer reply; data under four
        // bytes cannot hold that field and stays as it is.
        if (reply.data.size() >= 4)
            reply.data[0] ^= 0x01;
        break;
    case Fault::Kind::Delay:
        reply.delay = fault.delay;
        break;
    case Fault::Kind::Meet:
        // Arriving does not block. The wait is left to whoever sends the reply, which carries the
        // meeting and its time limit; the fault must have a meeting set.
        fault.meeting->arrive();
        reply.delay = fault.delay;
        reply.meeting = fault.meeting;
        break;
    }
}

}  // namespace kv::cipsim
