/*
 * Keeps the library's shared state: the configured drivers with their links, the connections and
 * the requests still waiting for an end. message, open and close register a request in pending_
 * under mutex_ and send it unlocked through submit; its reply comes back through arrived, while
 * the library thread in dispatch ends requests that ran out of time or lost their link. Whoever
 * erases a request from pending_ ends it, by a completion or by submit's return code, so it ends
 * once. Completions and thread joins run without mutex_, since both may need it. Requests need
 * init first, and an opened driver.
 */
#include "platform/dtl32/Runtime.h"

#include "platform/registry/Registry.h"
#include "platform/text/NoCase.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace kv::dtl32 {

namespace {

constexpr std::string_view kDriversKey = "Software\\Conduvo\\DTL32\\Drivers";
constexpr std::uint64_t kConnectedToken = 1ull << 63;
constexpr std::uint16_t kOriginatorVendor = 0x0001;
constexpr std::size_t kMaxPathWords = 255;

// Bit 63 sets these tokens apart from the ones nextToken_ counts, and the sequence fills the low
// 16 bits below the connection id. For toId 0x80000001 and sequence 5 the token is
// 0x8000800000010005. arrived rebuilds the same value from a reply, which is how the two meet.
std::uint64_t connectedToken(std::uint32_t toId, std::uint16_t sequence)
{
    return kConnectedToken | std::uint64_t{toId} << 16 | sequence;
}

// The path argument: byte 0 its size in words, then the segments.
std::span<const std::uint8_t> pathOf(const std::uint8_t* path)
{
    // The span includes the size byte: a first byte of 2 gives 1 + 2 * 2 = 5 bytes. The caller's
    // array must really be that long, as nothing here can check it.
    return {path, 1 + std::size_t{path[0]} * 2};
}

Bytes routeOf(const DTL32_DTSA& target)
{
    Bytes route(target.route, target.route + target.routeLength);
    // Paths are counted in 16-bit words, so an odd route gets a zero byte: {1, 0, 2} becomes {1,
    // 0, 2, 0}.
    if (route.size() % 2 != 0)
        route.push_back(0);
    return route;
}

}  // namespace

Runtime& Runtime::instance()
{
    static Runtime runtime;
    return runtime;
}

// shutdown unlocks and locks again, so it needs a unique_lock and leaves it held for this scope to
// release.
Runtime::~Runtime()
{
    std::unique_lock lock(mutex_);
    if (inits_ > 0)
        shutdown(lock);
}

// A missing key leaves the list empty, and init still succeeds. Entries with an overlong name, no
// address or no usable port are skipped without a gap: if the second of three is skipped, the
// third gets id 1. Ids are positions in drivers_, which changes only here and in shutdown, so they
// hold from one initialisation to its end.
void Runtime::loadDrivers()
{
    drivers_.clear();
    registry::Key key;
    if (registry::Key::open(registry::Hive::LocalMachine, kDriversKey, key) != registry::ERROR_SUCCESS)
        return;
    for (const auto& name : key.subKeyNames()) {
        if (drivers_.size() == DTL32_MAX_DRIVERS)
            break;
        registry::Key sub;
        std::string address;
        std::uint32_t port = 0;
        if (name.size() >= DTL32_DRIVER_NAME_SIZE || key.openSubKey(name, sub) != registry::ERROR_SUCCESS ||
            sub.getString("Address", address) != registry::ERROR_SUCCESS ||
            sub.getDword("Port", port) != registry::ERROR_SUCCESS || port == 0 || port > 65535)
            continue;
        drivers_.push_back({name, address, static_cast<std::uint16_t>(port), 0, nullptr});
    }
}

std::int32_t Runtime::init()
{
    std::lock_guard lock(mutex_);
    if (inits_++ > 0)
        return DTL32_SUCCESS;
    loadDrivers();
    // The new thread blocks on mutex_ in dispatch until init returns, so it finds dispatcher_
    // already set to its own id. Without the lock it could see the old value and stop at once.
    thread_ = std::thread([this] { dispatch(); });
    dispatcher_ = thread_.get_id();
    return DTL32_SUCCESS;
}

void Runtime::uninit()
{
    std::unique_lock lock(mutex_);
    // An uninit without an init is ignored, so the count cannot fall below zero.
    if (inits_ == 0 || --inits_ > 0)
        return;
    shutdown(lock);
}

void Runtime::shutdown(std::unique_lock<std::mutex>& lock)
{
    inits_ = 0;
    // A default id equals no running thread's, so dispatch leaves its loop the next time it tests
    // the condition; the notification gets it out of its sleep.
    dispatcher_ = {};
    wake_.notify_all();
    // Everything is moved out under the lock, so a late reply or time-out finds no request, and
    // the ones taken here are completed once, below.
    auto pending = std::move(pending_);
    pending_.clear();
    arrivals_.clear();
    connections_.clear();
    std::vector<std::shared_ptr<Link>> links;
    for (auto& d : drivers_)
        links.push_back(std::move(d.link));
    drivers_.clear();
    // Taken while locked: an initialisation that comes while this one waits for the thread
    // starts a thread of its own.
    std::thread thread = std::move(thread_);
    lock.unlock();
    if (thread.joinable()) {
        // Ended by a completion on the library thread itself: it stops when that returns, even
        // when a new initialisation has started another.
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
    for (auto& [token, p] : pending)
        complete(token, p, {DTL32_E_NOINIT, {}});
    links.clear();  // joins the readers
    lock.lock();
}

std::int32_t Runtime::driverList(DTL32_DRIVER_ENTRY* list, std::uint32_t* count)
{
    std::lock_guard lock(mutex_);
    if (inits_ == 0)
        return DTL32_E_NOINIT;
    if (!list || !count)
        return DTL32_E_FAIL;
    // On entry *count is the room in the list, on return the number of entries written; drivers
    // beyond the room are left out without an error.
    const auto n = std::min<std::size_t>(*count, drivers_.size());
    for (std::size_t i = 0; i < n; ++i) {
        DTL32_DRIVER_ENTRY entry{};
        entry.driverId = static_cast<std::uint32_t>(i);
        // loadDrivers took only names shorter than the entry's field, so the name fits with its
        // terminator.
        std::memcpy(entry.name, drivers_[i].name.c_str(), drivers_[i].name.size() + 1);
        list[i] = entry;
    }
    *count = static_cast<std::uint32_t>(n);
    return DTL32_SUCCESS;
}

std::int32_t Runtime::openDriver(std::uint32_t id, const char* name)
{
    std::lock_guard lock(mutex_);
    if (inits_ == 0)
        return DTL32_E_NOINIT;
    // Id and name must both match, which catches an id kept from an earlier driver list.
    if (id >= drivers_.size() || !name || !kv::text::equalsNoCase(drivers_[id].name, name))
        return DTL32_E_NO_SUCH_DRIVER;
    Driver& d = drivers_[id];
    // The open is counted even when this code is returned, so it needs its own closeDriver. Only
    // the first open makes a link.
    if (d.opens++ > 0)
        return DTL32_E_DRIVER_OPEN;
    // Set before the link is made, because the callback below captures it. If a driver was opened
    // with serial 4, closed and opened again with serial 5, a late loss report carrying 4 no
    // longer matches, and lost ignores it.
    d.linkSerial = nextLinkSerial_++;
    d.link = std::make_shared<Link>(
        d.address, d.port, [this, id](const Packet& p, std::uint32_t session) { arrived(id, p, session); },
        [this, id, serial = d.linkSerial] { lost(id, serial); });
    return DTL32_SUCCESS;
}

std::int32_t Runtime::closeDriver(std::uint32_t id)
{
    std::unique_lock lock(mutex_);
    if (inits_ == 0)
        return DTL32_E_NOINIT;
    if (id >= drivers_.size() || drivers_[id].opens == 0)
        return DTL32_E_DRIVER_NOT_OPEN;
    // Only the last close takes the link away and ends the driver's requests; earlier ones just
    // lower the count.
    if (--drivers_[id].opens > 0)
        return DTL32_SUCCESS;
    auto link = std::move(drivers_[id].link);
    std::vector<std::pair<std::uint64_t, Pending>> ended;
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.driverId == id) {
            ended.emplace_back(it->first, it->second);
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    // Connections hold a reference to the link too, so they have to go for the reset below to be
    // able to destroy it.
    std::erase_if(connections_, [id](const auto& c) { return c.second.driverId == id; });
    lock.unlock();
    for (auto& [token, p] : ended)
        complete(token, p, {DTL32_E_DRIVER_NOT_OPEN, {}});
    // Done unlocked: destroying the link joins its reader, which may be waiting for mutex_ in
    // arrived or lost.
    link.reset();
    return DTL32_SUCCESS;
}

// Accepts a plain driver name or one behind the server name and '!', without regard to case.
// Another server name before the '!' gives DTL32_NO_DRIVER.
std::uint32_t Runtime::driverId(std::string_view name)
{
    if (auto bang = name.find('!'); bang != std::string_view::npos) {
        if (!kv::text::equalsNoCase(name.substr(0, bang), DTL32_SERVER_NAME))
            return DTL32_NO_DRIVER;
        name = name.substr(bang + 1);
    }
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < drivers_.size(); ++i)
        if (kv::text::equalsNoCase(drivers_[i].name, name))
            return static_cast<std::uint32_t>(i);
    return DTL32_NO_DRIVER;
}

std::shared_ptr<Link> Runtime::linkOf(std::uint32_t driverId)
{
    // Null stands for both an unknown id and a driver that is not open; callers that report these
    // differently check the range themselves. Call with mutex_ held.
    return driverId < drivers_.size() ? drivers_[driverId].link : nullptr;
}

// A caller waiting in the library for its request: the completion, wherever it runs.
struct Runtime::Waiter {
    std::thread::id thread = std::this_thread::get_id();
    std::shared_ptr<Link> link;
    std::mutex mutex;
    std::condition_variable done;
    std::atomic<bool> finished{false};
    std::int32_t status = 0;

    // Holds the waiter's mutex to the end. The waiter lives on the stack of messageAndWait, which
    // takes the same mutex before it returns, so it cannot vanish while the link is still being
    // woken here.
    static void complete(std::uintptr_t context, std::int32_t status)
    {
        auto& w = *reinterpret_cast<Waiter*>(context);
        std::lock_guard lock(w.mutex);
        w.status = status;
        w.finished = true;
        w.done.notify_all();
        // Ended elsewhere (time-out, close, shut-down) while the caller may read the link.
        if (std::this_thread::get_id() != w.thread && w.link)
            w.link->wakeReader();
    }
};

// Takes the lock held. It returns with the lock released after a successful send and held again
// after a failed one, which open relies on to remove its connection.
std::int32_t Runtime::submit(std::unique_lock<std::mutex>& lock, std::uint64_t token, Pending pending,
                             std::shared_ptr<Link> link, std::uint16_t command, Bytes data, Waiter* waiter)
{
    // Before the request is registered, so that whichever thread completes it sees the link.
    if (waiter)
        waiter->link = link;
    pending_.emplace(token, pending);
    // The library thread is woken only for a deadline earlier than the one it sleeps towards: if
    // it sleeps for another 500 ms, a request due in 300 ms wakes it and one due in 800 ms does
    // not.
    if (pending.deadline < sleepsUntil_)
        wake_.notify_all();
    // Registered first, so that even the quickest reply finds its request; sent unlocked, so
    // that the reply's completion never waits for this caller.
    lock.unlock();
    std::int32_t rc;
    if (waiter) {
        rc = link->sendAndRead(command, token, std::move(data), pending.deadline,
                               [waiter] { return waiter->finished.load(); });
    } else {
        rc = link->send(command, token, std::move(data), pending.deadline);
    }
    if (rc == DTL32_SUCCESS)
        return rc;
    lock.lock();
    // Not sent: the caller gets the code now, unless the request was already ended.
    return pending_.erase(token) == 1 ? rc : DTL32_SUCCESS;
}

std::int32_t Runtime::message(const void* target, const MessageArgs& args)
{
    return message(target, args, nullptr);
}

std::int32_t Runtime::messageAndWait(const void* target, MessageArgs args)
{
    Waiter waiter;
    args.callback = &Waiter::complete;
    args.context = reinterpret_cast<std::uintptr_t>(&waiter);
    // On an error the request was never registered or has been erased again, so nobody holds the
    // waiter's address any more and it may go out of scope.
    if (const std::int32_t rc = message(target, args, &waiter); rc != DTL32_SUCCESS)
        return rc;
    // The library completes every request by its time-out, so this wait ends.
    std::unique_lock lock(waiter.mutex);
    // Taken even when the reply was read on this thread and finished is already true, since
    // another thread may still be inside Waiter::complete.
    waiter.done.wait(lock, [&] { return waiter.finished.load(); });
    return waiter.status;
}

std::int32_t Runtime::message(const void* target, const MessageArgs& args, Waiter* waiter)
{
    if (!target || !args.path || (args.length > 0 && !args.data) || !args.callback)
        return DTL32_E_BAD_ROUTE;
    // The target may be either of two structures, so its first four bytes are copied to learn the
    // kind before it is treated as one of them.
    std::uint32_t kind;
    std::memcpy(&kind, target, sizeof kind);
    const Bytes request =
        routerRequest(args.service, pathOf(args.path), {args.data, args.data ? args.length : 0});

    std::unique_lock lock(mutex_);
    if (inits_ == 0)
        return DTL32_E_NOINIT;
    Pending p;
    p.message = args;
    p.deadline = Clock::now() + std::chrono::milliseconds(args.timeout);
    if (kind == DTL32_TARGET_CONNECTED) {
        DTL32_CONNECTED_TARGET t;
        std::memcpy(&t, target, sizeof t);
        auto it = connections_.find(t.connectionId);
        // A connection whose open is unanswered, or whose link was lost, is refused here, as is
        // one used with another driver's id.
        if (it == connections_.end() || !it->second.open || it->second.driverId != t.driverId)
            return DTL32_E_BAD_CONNECTION;
        Connection& c = it->second;
        p.driverId = c.driverId;
        // The same number goes into the token and into the packet; the reply is matched by it.
        const std::uint16_t sequence = ++c.sequence;
        return submit(lock, connectedToken(c.toId, sequence), p, c.link, kSendUnitData,
                      unitData(c.otId, sequence, request), waiter);
    }
    const auto& t = *static_cast<const DTL32_DTSA*>(target);
    if (kind != DTL32_TARGET_ROUTE || t.routeLength > DTL32_MAX_ROUTE)
        return DTL32_E_BAD_ROUTE;
    auto link = linkOf(t.driverId);
    if (t.driverId >= drivers_.size())
        return DTL32_E_BAD_ROUTE;
    if (!link)
        return DTL32_E_DRIVER_NOT_OPEN;
    p.driverId = t.driverId;
    const Bytes route = routeOf(t);
    // With no route the request goes as it is to the device at the driver's address. Otherwise it
    // is wrapped in an unconnected send that carries the route onwards.
    const Bytes wire = route.empty() ? request : unconnectedSend(request, route, args.timeout);
    return submit(lock, nextToken_++, p, link, kSendRRData, rrData(wire), waiter);
}

std::int32_t Runtime::open(const DTL32_DTSA* target, const std::uint8_t* path, const DTL32_CONNECTION_PARAMS* params,
                           std::uintptr_t context, DTL32_OPEN_CALLBACK callback, std::uint32_t timeout)
{
    if (!target || !path || !params || !callback || target->kind != DTL32_TARGET_ROUTE ||
        target->routeLength > DTL32_MAX_ROUTE)
        return DTL32_E_BAD_ROUTE;
    // The size has the low nine bits of the network parameters to itself; anything above 0x1FF
    // would spill into the variable-size flag at bit 9.
    if (params->otConnectionSize > 0x1FF || params->toConnectionSize > 0x1FF)
        return DTL32_E_TOOBIG;
    Bytes connectionPath = routeOf(*target);
    // Drops the size byte, because the application path is appended to the route and the joined
    // path is measured as a whole.
    auto app = pathOf(path).subspan(1);
    connectionPath.insert(connectionPath.end(), app.begin(), app.end());
    if (connectionPath.size() / 2 > kMaxPathWords)
        return DTL32_E_BAD_ROUTE;

    std::unique_lock lock(mutex_);
    if (inits_ == 0)
        return DTL32_E_NOINIT;
    if (target->driverId >= drivers_.size())
        return DTL32_E_BAD_ROUTE;
    auto link = linkOf(target->driverId);
    if (!link)
        return DTL32_E_DRIVER_NOT_OPEN;

    // Entered before the request is sent, so that the quickest reply finds its connection. The
    // reference c is used only until submit, which releases the lock; the completion looks the
    // connection up again by id.
    const std::uint32_t id = nextConnection_++;
    Connection& c = connections_[id];
    c.driverId = target->driverId;
    c.link = link;
    c.triad = {nextSerial_++, kOriginatorVendor, static_cast<std::uint32_t>(::getpid())};
    c.connectionPath = connectionPath;
    c.toId = 0x80000000u | id;
    c.context = context;
    c.callback = callback;

    auto network = [](std::uint8_t type, std::uint8_t priority, std::uint8_t variable, std::uint16_t size) {
        // For type 2, priority 0, variable 1 and size 500 this gives 0x4000 | 0x200 | 0x1F4 =
        // 0x43F4.
        return static_cast<std::uint16_t>((type & 3) << 13 | (priority & 3) << 10 | (variable & 1) << 9 | size);
    };
    ForwardOpenArgs a;
    a.triad = c.triad;
    a.targetToOriginatorId = c.toId;
    a.timeoutMultiplier = params->timeoutMultiplier;
    a.otRpi = params->otRpi;
    a.toRpi = params->toRpi;
    a.otParameters = network(params->otConnectionType, params->otPriority, params->otVariableSize,
                             params->otConnectionSize);
    a.toParameters = network(params->toConnectionType, params->toPriority, params->toVariableSize,
                             params->toConnectionSize);
    // Direction 1, trigger 0 and class 3 give 0x83.
    a.transport = static_cast<std::uint8_t>((params->serverDirection & 1) << 7 | (params->trigger & 7) << 4 |
                                            (params->transportClass & 0x0F));
    a.connectionPath = connectionPath;

    Pending p;
    p.kind = Kind::Open;
    p.driverId = target->driverId;
    p.connectionId = id;
    p.message.timeout = timeout;
    p.deadline = Clock::now() + std::chrono::milliseconds(timeout);
    const std::int32_t rc = submit(lock, nextToken_++, p, link, kSendRRData, rrData(forwardOpen(a, timeout)));
    // The completion will not run for a request that was not sent, so the connection is removed
    // here; submit has taken the lock again by then.
    if (rc != DTL32_SUCCESS)
        connections_.erase(id);
    return rc;
}

std::int32_t Runtime::close(std::uint32_t connectionId, std::uint32_t timeout)
{
    std::unique_lock lock(mutex_);
    if (inits_ == 0)
        return DTL32_E_NOINIT;
    auto it = connections_.find(connectionId);
    // Only an open connection can be closed. It stays open and usable until the reply arrives, and
    // the triad and path from its open identify it to the device.
    if (it == connections_.end() || !it->second.open)
        return DTL32_E_BAD_CONNECTION;
    Pending p;
    p.kind = Kind::Close;
    p.driverId = it->second.driverId;
    p.connectionId = connectionId;
    p.message.timeout = timeout;
    p.deadline = Clock::now() + std::chrono::milliseconds(timeout);
    const Bytes request = forwardClose(it->second.triad, it->second.connectionPath, timeout);
    return submit(lock, nextToken_++, p, it->second.link, kSendRRData, rrData(request));
}

void Runtime::arrived(std::uint32_t driverId, const Packet& packet, std::uint32_t session)
{
    if (packet.session != session) {
        ++foreignReplies_;  // another session's: never taken for a reply
        return;
    }
    Outcome outcome;
    std::uint64_t token = 0;
    if (packet.command == kSendRRData) {
        token = packet.context;
        auto reply = rrReply(packet.data);
        // An error ends the request right away as a failure instead of leaving it to its time-out.
        if (packet.status != 0 || !reply)
            outcome.status = DTL32_E_FAIL;
        else
            outcome.reply = *reply;
    } else if (packet.command == kSendUnitData) {
        auto reply = unitReply(packet.data);
        // Without a readable reply there is no connection id or sequence, hence no token to look
        // up.
        if (!reply)
            return;
        token = connectedToken(reply->connectionId, reply->sequence);
        outcome.reply = reply->message;
    } else {
        return;
    }
    Pending pending;
    {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(token);
        if (it == pending_.end() || it->second.driverId != driverId)
            return;  // late, or not ours: dropped
        pending = it->second;
        pending_.erase(it);
    }
    // Completed by whoever read the reply, the link's reader thread or the caller waiting for
    // it; on the reader thread, the waiting caller is one wake-up away from the
    // reply. Closing the link joins this thread, so a close returns after this completion.
    complete(token, pending, outcome);
}

void Runtime::lost(std::uint32_t driverId, std::uint64_t linkSerial)
{
    // Through the library thread: a callback that sends again reconnects the link, which
    // joins this reader first.
    std::lock_guard lock(mutex_);
    // A link that was closed reports its end as well: its requests were ended then, and
    // what the driver has now belongs to a later open.
    if (driverId >= drivers_.size() || !drivers_[driverId].link || drivers_[driverId].linkSerial != linkSerial)
        return;
    // The requests stay in pending_ until dispatch takes them, so one that is ended in another way
    // first is not completed twice; its queued outcome is then skipped.
    for (const auto& [token, p] : pending_)
        if (p.driverId == driverId)
            arrivals_.emplace_back(token, Outcome{DTL32_E_NOTCONNECT, {}});
    // Messages and closes on these connections are refused from now on, as the devices'
    // connections were bound to the broken link.
    for (auto& [id, c] : connections_)
        if (c.driverId == driverId)
            c.open = false;
    wake_.notify_all();
}

void Runtime::dispatch()
{
    std::unique_lock lock(mutex_);
    // Handles one request per round, lost ones before overdue ones, and starts afresh each time:
    // while the lock is released for a completion, pending_ may change and shutdown may have ended
    // this thread's turn.
    while (dispatcher_ == std::this_thread::get_id()) {
        if (!arrivals_.empty()) {
            auto [token, outcome] = std::move(arrivals_.front());
            arrivals_.pop_front();
            auto it = pending_.find(token);
            if (it == pending_.end())
                continue;
            Pending p = it->second;
            pending_.erase(it);
            lock.unlock();
            complete(token, p, outcome);
            lock.lock();
            continue;
        }
        auto first = std::min_element(pending_.begin(), pending_.end(), [](const auto& a, const auto& b) {
            return a.second.deadline < b.second.deadline;
        });
        if (first == pending_.end()) {
            sleep(lock, Clock::time_point::max());
            continue;
        }
        // The earliest deadline decides: if even that one lies ahead, nothing is overdue and the
        // thread sleeps until it.
        if (first->second.deadline <= Clock::now()) {
            auto token = first->first;
            Pending p = first->second;
            pending_.erase(first);
            lock.unlock();
            complete(token, p, {DTL32_E_TIME, {}});
            lock.lock();
            continue;
        }
        sleep(lock, first->second.deadline);
    }
}

void Runtime::sleep(std::unique_lock<std::mutex>& lock, Clock::time_point until)
{
    // Written under the lock that wait releases, so submit sees a true value. While the thread is
    // awake the value is the minimum, no deadline is earlier than that, and submit spares the
    // notification.
    sleepsUntil_ = until;
    if (until == Clock::time_point::max())
        wake_.wait(lock);
    else
        wake_.wait_until(lock, until);
    // Awake, the thread looks at every request again before it sleeps.
    sleepsUntil_ = Clock::time_point::min();
}

// Call without mutex_: completeConnection takes it, and the user's callbacks may call back into
// the library.
void Runtime::complete(std::uint64_t token, Pending& pending, const Outcome& outcome)
{
    if (pending.kind == Kind::Message)
        completeMessage(pending.message, outcome);
    else
        completeConnection(token, pending, outcome);
}

void Runtime::completeMessage(MessageArgs& args, const Outcome& outcome)
{
    std::int32_t status = outcome.status;
    std::size_t replyBytes = 0, extBytes = 0;
    if (status == DTL32_SUCCESS) {
        auto reply = decodeRouterReply(outcome.reply);
        // 0xD2 is the answer to the unconnected send itself (0x52 with the reply bit 0x80), as
        // when a router on the way reports an error. Otherwise the reply must carry the request's
        // own service, 0x81 for 0x01.
        const bool routed = reply && reply->service == 0xD2;
        if (!reply || (reply->service != (args.service | 0x80) && !routed)) {
            status = DTL32_E_FAIL;
        } else {
            status = reply->generalStatus == 0 ? DTL32_SUCCESS : DTL32_CIP_STATUS | reply->generalStatus;
            if (args.reply && args.replyLength) {
                // The length is the buffer's size on entry and the bytes written on return. A
                // reply of 40 bytes sets 40 in a buffer of 256 and is cut to 16 in one of 16,
                // without an error. Data is copied for a device error status as well.
                replyBytes = std::min<std::size_t>(*args.replyLength, reply->data.size());
                std::copy_n(reply->data.begin(), replyBytes, args.reply);
            }
            if (args.ext && args.extLength) {
                extBytes = std::min<std::size_t>(*args.extLength, reply->extended.size());
                std::copy_n(reply->extended.begin(), extBytes, args.ext);
            }
        }
    }
    // Set on failure too, to 0, so the caller never takes old buffer contents for a reply.
    if (args.replyLength)
        *args.replyLength = static_cast<std::uint32_t>(replyBytes);
    if (args.extLength)
        *args.extLength = static_cast<std::uint32_t>(extBytes);
    args.callback(args.context, status);
}

void Runtime::completeConnection(std::uint64_t, Pending& pending, const Outcome& outcome)
{
    const std::uint32_t id = pending.connectionId;
    DTL32_OPEN_CALLBACK callback = nullptr;
    std::uintptr_t context = 0;
    std::int32_t state = DTL32_CONN_LIBRARY_ERROR;
    Bytes data;
    {
        std::lock_guard lock(mutex_);
        auto it = connections_.find(id);
        // closeDriver and shutdown remove connections before they complete the requests they
        // ended, so opens and closes ended that way stop here without a callback.
        if (it == connections_.end())
            return;
        Connection& c = it->second;
        callback = c.callback;
        context = c.context;
        const auto reply = decodeRouterReply(outcome.reply);  // nothing without a reply
        // Forward open (0x54) and forward close (0x4E), each with the reply bit 0x80.
        const std::uint8_t expected = pending.kind == Kind::Open ? 0xD4 : 0xCE;
        if (outcome.status == DTL32_E_TIME) {
            state = DTL32_CONN_TIMED_OUT;
        } else if (outcome.status != DTL32_SUCCESS || !reply || reply->service != expected) {
            data = {static_cast<std::uint8_t>(outcome.status != DTL32_SUCCESS ? outcome.status : DTL32_E_FAIL)};
        } else if (reply->generalStatus != 0) {
            state = DTL32_CONN_TARGET_ERROR;
            // The data begins with two bytes of extended status, zeros when the device sent fewer,
            // followed by what else it replied.
            data = reply->extended.size() >= 2 ? Bytes(reply->extended.begin(), reply->extended.begin() + 2)
                                               : Bytes{0, 0};
            data.insert(data.end(), reply->data.begin(), reply->data.end());
        } else if (pending.kind == Kind::Open && reply->data.size() >= 26) {
            const auto& r = reply->data;
            // Little-endian: 01 02 03 04 gives 0x04030201. Later messages are sent to the device
            // under this id.
            c.otId = static_cast<std::uint32_t>(r[0] | r[1] << 8 | r[2] << 16 | std::uint32_t{r[3]} << 24);
            c.open = true;
            state = DTL32_CONN_OPEN;
            // The size at byte 24 counts words and is limited to what came: with r[24] = 3 and 30
            // bytes, min(6, 4) gives 4. The callback then gets bytes 8 to 29, without the two
            // connection ids.
            const std::size_t appBytes = std::min<std::size_t>(std::size_t{r[24]} * 2, r.size() - 26);
            data.assign(r.begin() + 8, r.begin() + 26 + static_cast<long>(appBytes));
        } else if (pending.kind == Kind::Close && reply->data.size() >= 10) {
            const auto& r = reply->data;
            // Laid out as an open's reply, without packet intervals.
            data.assign(r.begin(), r.begin() + 8);
            // Eight bytes of reply, eight zeros, the size byte and a zero make the same 18 bytes
            // that precede the application data after an open.
            data.resize(16, 0);
            data.push_back(r[8]);
            data.push_back(0);
            state = DTL32_CONN_CLOSED;
        } else {
            data = {static_cast<std::uint8_t>(DTL32_E_FAIL)};
        }
        // A failed open leaves nothing behind. A close that failed or timed out keeps the
        // connection, so that it can be tried again.
        if (state == DTL32_CONN_CLOSED || (pending.kind == Kind::Open && state != DTL32_CONN_OPEN))
            connections_.erase(it);
    }
    // Called after the lock is released, so the callback may use the library. The data belongs to
    // this call and has to be copied by a callback that wants to keep it.
    callback(id, context, state, data.empty() ? nullptr : data.data(), static_cast<std::uint32_t>(data.size()));
}

}  // namespace kv::dtl32
