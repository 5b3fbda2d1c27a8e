/*
 * Answers requests to the connection manager in handle(), which sends each service to its own
 * method. unconnectedSend() unwraps a request and passes it to the device on its route;
 * forwardOpen() checks the target and stores a Connection, forwardClose() removes it, and find()
 * gives the adapter the connection for connected data. mutex_ guards open_, history_ and nextId_,
 * and is not held while a device is asked.
 */
#include "simulators/cipsim/ConnectionManager.h"

#include "simulators/cipsim/Bytes.h"

namespace kv::cipsim {

namespace {

// Extended status words; each goes out with general status kConnectionFailure.
constexpr std::uint16_t kDuplicateForwardOpen = 0x0100;
constexpr std::uint16_t kConnectionNotFound = 0x0107;
constexpr std::uint16_t kUnconnectedTimeout = 0x0204;
constexpr std::uint16_t kPortNotAvailable = 0x0311;
constexpr std::uint16_t kInvalidConnectionPath = 0x0315;

// The failure reply of Forward Open and Forward Close: the connection triad and the
// remaining path size.
Reply connectionFailure(const Request& request, std::uint16_t extended, std::uint16_t serial, std::uint16_t vendor,
                        std::uint32_t originatorSerial, std::uint8_t remainingWords)
{
    Reply reply = errorReply(request, status::kConnectionFailure, {extended});
    Writer out;
    out.u16(serial).u16(vendor).u32(originatorSerial).u8(remainingWords).u8(0);
    reply.data = out.take();
    return reply;
}

}  // namespace

Reply ConnectionManager::handle(const Request& request)
{
    // A path without an instance counts as instance 0 and is refused.
    if (request.path.instance.value_or(0) != 1)
        return errorReply(request, status::kPathDestinationUnknown);
    switch (request.service) {
    case kUnconnectedSend: return unconnectedSend(request);
    case kForwardOpen: return forwardOpen(request);
    case kForwardClose: return forwardClose(request);
    default: return errorReply(request, status::kServiceNotSupported);
    }
}

Reply ConnectionManager::unconnectedSend(const Request& request)
{
    Reader in(request.data);
    in.u8();  // priority and tick time
    in.u8();  // time-out ticks
    const std::uint16_t size = in.u16();
    auto embedded = in.bytes(size);
    // An odd-sized request is padded to a whole word: 5 bytes are followed by one pad byte.
    if (size % 2 != 0)
        in.u8();
    const std::size_t routeWords = in.u8();
    in.u8();
    auto routeBytes = in.bytes(routeWords * 2);
    // One test after all the reads is enough, since a read past the end yields zeros and leaves
    // the reader failed. Bytes left over are refused as well.
    auto inner = in.ok() ? decodeRequest(embedded) : std::nullopt;
    if (!inner || in.left() != 0) {
        Reply reply = errorReply(request, status::kNotEnoughData);
        return reply;
    }
    const Epath route = decodeEpath(routeBytes);
    // A route that names a class counts as unknown. Below, a known device that is offline gives
    // kUnconnectedTimeout, an unknown one kPortNotAvailable.
    Device* device = route.valid && !route.classId ? lookup_(route.route) : nullptr;
    if (!device || !device->reachable()) {
        Reply reply = errorReply(request, status::kConnectionFailure,
                                 {device ? kUnconnectedTimeout : kPortNotAvailable});
        reply.data = {static_cast<std::uint8_t>(routeWords)};
        return reply;
    }
    // The device's reply goes back as it is, with its delay, meeting or silence.
    return device->handle(*inner, false);
}

Reply ConnectionManager::forwardOpen(const Request& request)
{
    Reader in(request.data);
    in.u8();
    in.u8();
    in.u32();  // originator-to-target id: chosen here
    Connection c;
    // The originator picks this id for replies; the id for requests is assigned below.
    c.targetToOriginator = in.u32();
    c.serial = in.u16();
    c.vendor = in.u16();
    c.originatorSerial = in.u32();
    in.u8();   // time-out multiplier
    in.bytes(3);
    c.otRpi = in.u32();
    c.otParameters = in.u16();
    c.toRpi = in.u32();
    c.toParameters = in.u16();
    c.transport = in.u8();
    const std::size_t pathWords = in.u8();
    auto pathBytes = in.bytes(pathWords * 2);
    // The fixed part is 36 bytes, so a path of 3 words needs exactly 42.
    if (!in.ok() || in.left() != 0)
        return errorReply(request, status::kNotEnoughData);

    const Epath path = decodeEpath(pathBytes);
    Device* device = path.valid ? lookup_(path.route) : nullptr;
    if (!device || !device->reachable())
        return connectionFailure(request, device ? kUnconnectedTimeout : kPortNotAvailable, c.serial, c.vendor,
                                 c.originatorSerial, static_cast<std::uint8_t>(pathWords));
    if (path.classId.value_or(0) != Device::kMessageRouterClass || path.instance.value_or(0) != 1)
        return connectionFailure(request, kInvalidConnectionPath, c.serial, c.vendor, c.originatorSerial,
                                 static_cast<std::uint8_t>(pathWords));
    // The device's fault table sees the open as a request to class 6, so a fault can be planned
    // for Forward Open on this device alone. Only a Status fault has an effect here, and only its
    // first extended word is sent.
    Request asDevice = request;
    asDevice.path = path;
    asDevice.path.classId = kClass;
    if (auto fault = device->faults().take(asDevice, std::nullopt); fault && fault->kind == Fault::Kind::Status)
        return connectionFailure(request, fault->extendedStatus.empty() ? 0 : fault->extendedStatus.front(),
                                 c.serial, c.vendor, c.originatorSerial, 0);

    // Held from the search to the insertion, so two equal opens at once cannot both pass and no id
    // is given out twice at the same time.
    std::lock_guard lock(mutex_);
    for (const auto& [id, other] : open_)
        if (other.serial == c.serial && other.vendor == c.vendor && other.originatorSerial == c.originatorSerial)
            return connectionFailure(request, kDuplicateForwardOpen, c.serial, c.vendor, c.originatorSerial, 0);
    c.device = device;
    c.originatorToTarget = nextId_++;
    open_[c.originatorToTarget] = c;
    // Stays after a close, unlike the entry in open_.
    history_.push_back(c);

    Reply reply;
    reply.service = request.service;
    Writer out;
    out.u32(c.originatorToTarget).u32(c.targetToOriginator).u16(c.serial).u16(c.vendor).u32(c.originatorSerial);
    out.u32(c.otRpi).u32(c.toRpi).u8(0).u8(0);
    reply.data = out.take();
    return reply;
}

Reply ConnectionManager::forwardClose(const Request& request)
{
    Reader in(request.data);
    in.u8();
    in.u8();
    const std::uint16_t serial = in.u16();
    const std::uint16_t vendor = in.u16();
    const std::uint32_t originatorSerial = in.u32();
    const std::size_t pathWords = in.u8();
    in.u8();
    // The path is read to check the length only; serial, vendor and originator serial alone pick
    // the connection.
    in.bytes(pathWords * 2);
    if (!in.ok() || in.left() != 0)
        return errorReply(request, status::kNotEnoughData);

    std::lock_guard lock(mutex_);
    for (auto it = open_.begin(); it != open_.end(); ++it) {
        const Connection& c = it->second;
        if (c.serial == serial && c.vendor == vendor && c.originatorSerial == originatorSerial) {
            // Ends the life of c, so the reply below uses the values read from the request.
            open_.erase(it);
            Reply reply;
            reply.service = request.service;
            Writer out;
            out.u16(serial).u16(vendor).u32(originatorSerial).u8(0).u8(0);
            reply.data = out.take();
            return reply;
        }
    }
    return connectionFailure(request, kConnectionNotFound, serial, vendor, originatorSerial, 0);
}

std::optional<ConnectionManager::Connection> ConnectionManager::find(std::uint32_t id) const
{
    std::lock_guard lock(mutex_);
    auto it = open_.find(id);
    if (it == open_.end())
        return std::nullopt;
    // The copy stays usable after another thread closes the connection.
    return it->second;
}

std::vector<ConnectionManager::Connection> ConnectionManager::history() const
{
    std::lock_guard lock(mutex_);
    return history_;
}

std::size_t ConnectionManager::openCount() const
{
    std::lock_guard lock(mutex_);
    return open_.size();
}

}  // namespace kv::cipsim
