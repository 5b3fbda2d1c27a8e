/*
 * Moves messages between sockets and the listener. A reading thread picks up new connections,
 * waits in epoll, cuts received bytes into frames, completes waiting requests itself and queues
 * other messages on their connection. A connection with work enters one shared run queue, from
 * which a dispatch thread takes it for a limited turn. Its end travels the same way: detached by
 * the reading thread, reported by a dispatch thread, then forgotten by the reading thread. The
 * flag `scheduled` keeps a connection with one dispatch thread at a time, and mutex_ is taken only
 * after a connection's own mutex is released.
 */
#include "platform/transport/Reactor.h"

#include "platform/transport/Endpoint.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace kv::transport {

namespace {

using kv::threads::Clock;

// Incoming messages waiting for the listener; the socket is not read (and so the peer
// stops sending) while this many wait.
constexpr std::size_t kQueueLimit = 1024;
// Messages a dispatch thread hands on from one connection before it lets the next have a turn.
constexpr int kDispatchBatch = 64;
// One read takes at most this much; a frame grows only by what has arrived.
constexpr std::size_t kReadSize = 64 * 1024;
// A buffer that held a large frame is given back once the frame is out.
constexpr std::size_t kKeptCapacity = 64 * 1024;
// After accept fails for lack of resources, listening pauses this long, doubling up to the most.
constexpr std::chrono::milliseconds kFirstBackoff{50};
constexpr std::chrono::milliseconds kMostBackoff{1000};

// Rounded up, so that a wait never ends before the deadline (and is never a busy one).
int remainingMs(Clock::time_point deadline)
{
    // The cap of 1 << 30 ms keeps a distant deadline within the int that poll and epoll_wait take.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

int earliest(int a, int b)
{
    // A negative value means no limit, as it does for epoll_wait: -1 and 200 give 200, 50 and 200
    // give 50.
    return a < 0 ? b : b < 0 ? a : std::min(a, b);
}

// Who is at the other end: a Unix socket's process, a TCP peer's address.
std::string peerOf(int fd, const sockaddr_storage& address)
{
    if (address.ss_family == AF_UNIX) {
        ucred credentials{};
        socklen_t size = sizeof credentials;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0)
            return "pid:" + std::to_string(credentials.pid);
        return "unix";
    }
    // The port is left out, so all TCP connections from one address share one per-peer count.
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
    else
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
    return text;
}

}  // namespace

Channel::Connection::Connection(int fd, std::shared_ptr<ChannelListener> listener, Options options, std::string peer)
    : fd(fd), listener(std::move(listener)), options(options), peer(std::move(peer))
{
}

// The descriptor is closed only with the last reference. Until then its number cannot be reused by
// another socket while a thread still sends or reads on it.
Channel::Connection::~Connection()
{
    ::close(fd);
}

void Channel::Connection::shutDown(bool local)
{
    {
        std::lock_guard lock(mutex);
        // The first call decides: a later one neither changes closedLocally nor fails requests a
        // second time.
        if (!open)
            return;
        open = false;
        closedLocally = local;
        // The map holds plain pointers to the requests' records, so they are filled in and dropped
        // from it under the same mutex.
        for (auto& [id, p] : pending) {
            p->done = true;
            p->result = kErrorClosed;
        }
        pending.clear();
    }
    // The I/O thread sees the end on the socket and lets the connection go.
    ::shutdown(fd, SHUT_RDWR);
    changed.notify_all();
}

bool Channel::Connection::isOpen()
{
    std::lock_guard lock(mutex);
    return open;
}

HRESULT Channel::Connection::write(Frame::Kind kind, std::uint32_t id, const Message& message,
                                   std::chrono::milliseconds timeout)
{
    // Taken before the lock, so time spent waiting behind another writer counts against this
    // message's timeout.
    const auto deadline = kv::threads::deadlineAfter(Clock::now(), timeout);
    std::lock_guard lock(writeMutex);
    std::vector<std::uint8_t>& bytes = writeBuffer;
    Frame::encode(kind, id, message, bytes);
    // A buffer that held a large frame is given back once the frame is out.
    struct Trim {
        std::vector<std::uint8_t>& bytes;
        ~Trim()
        {
            if (bytes.capacity() > kKeptCapacity)
                std::vector<std::uint8_t>().swap(bytes);
        }
    } trim{bytes};
    // Compares the same length that the receiving side tests. Nothing has been sent yet, so the
    // connection stays usable after this refusal.
    if (bytes.size() - Frame::kPrefixSize > options.frameLimit)
        return kErrorTooLarge;
    // Just an early way out: the connection can still be shut down after this check, and then send
    // fails and the loop below reports it.
    if (!isOpen())
        return kErrorClosed;
    std::size_t done = 0;
    while (done < bytes.size()) {
        // The socket may take part of the frame, so `done` advances by what it took. MSG_NOSIGNAL
        // turns a vanished peer into an error code instead of a SIGPIPE that could end the
        // process.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            shutDown(false);
            return kErrorClosed;
        }
        // Ready or interrupted, the loop simply tries send again; with the deadline past, the wait
        // is 0 ms and poll only looks.
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, remainingMs(deadline));
        if (ready == 0) {
            // Part of a frame may have gone out: the stream is no longer in step.
            shutDown(false);
            return kErrorTimeout;
        }
    }
    return S_OK;
}

HRESULT Reactor::create(Options options, unsigned readThreads, unsigned dispatchThreads, std::shared_ptr<Reactor>& out,
                        int listenFd, std::shared_ptr<ChannelListener> acceptListener)
{
    out.reset();
    std::shared_ptr<Reactor> r;
    try {
        r.reset(new Reactor(options));
        r->listenFd_ = listenFd;
        for (unsigned i = 0; i < std::max(readThreads, 1u); ++i) {
            r->loops_.push_back(std::make_unique<ReadLoop>());
            r->loops_.back()->readBuffer.resize(kReadSize);
        }
    } catch (const std::bad_alloc&) {
        // Until the reactor exists nothing else owns the descriptor; once it is stored in
        // listenFd_, the reactor's destructor closes it on the failure paths.
        if (!r && listenFd >= 0)
            ::close(listenFd);
        return E_OUTOFMEMORY;
    }
    for (auto& loop : r->loops_) {
        loop->epoll = ::epoll_create1(EPOLL_CLOEXEC);
        loop->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // No thread runs yet, so a plain return is enough: dropping r closes whatever was opened.
        if (loop->epoll < 0 || loop->wakeFd < 0)
            return E_FAIL;
        // The pointer in an epoll event tells its source: null is the wake descriptor, the reactor
        // itself is the listening socket, and other values are connections. ioLoop tests them in
        // that order.
        epoll_event wakeEvent{EPOLLIN, {.ptr = nullptr}};
        if (::epoll_ctl(loop->epoll, EPOLL_CTL_ADD, loop->wakeFd, &wakeEvent) != 0)
            return E_FAIL;
    }
    if (listenFd >= 0) {
        epoll_event event{EPOLLIN, {.ptr = r.get()}};
        if (::epoll_ctl(r->loops_.front()->epoll, EPOLL_CTL_ADD, listenFd, &event) != 0)
            return E_FAIL;
        r->acceptListener_ = std::move(acceptListener);
        r->spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    try {
        // Each thread's lambda holds a reference to the reactor. It therefore outlives its
        // threads, but dropping the outside references does not end it: stop() has to make the
        // threads return.
        for (auto& loop : r->loops_)
            loop->thread = std::thread([r, loop = loop.get()] { r->ioLoop(*loop); });
        for (unsigned i = 0; i < std::max(dispatchThreads, 1u); ++i)
            r->dispatchers_.emplace_back([r] { r->dispatchLoop(); });
    } catch (const std::system_error&) {
        // Some threads may already run and hold the reactor; stop() ends those that did start.
        r->stop();
        return E_OUTOFMEMORY;
    }
    out = std::move(r);
    return S_OK;
}

Reactor::Reactor(Options options) : options_(options) {}

Reactor::~Reactor()
{
    for (int fd : {listenFd_, spareFd_})
        if (fd >= 0)
            ::close(fd);
}

ReadLoop::~ReadLoop()
{
    for (int fd : {epoll, wakeFd})
        if (fd >= 0)
            ::close(fd);
}

void ReadLoop::wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
}

ReadLoop& Reactor::leastLoaded()
{
    // The loads are read without the lock, so two simultaneous calls may pick the same loop, which
    // costs balance and nothing else. On a tie the earlier loop wins.
    ReadLoop* best = loops_.front().get();
    for (auto& loop : loops_)
        if (loop->load < best->load)
            best = loop.get();
    return *best;
}

bool Reactor::add(const ConnectionPtr& connection)
{
    ReadLoop& loop = leastLoaded();
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return false;
        try {
            // Queued before the load is raised, so a failed allocation leaves nothing to undo.
            loop.added.push_back(connection);
        } catch (const std::bad_alloc&) {
            return false;
        }
        // Set while mutex_ is held: the reading thread takes `added` under it too, and so cannot
        // meet the connection before its loop and load are in place.
        connection->loop = &loop;
        ++loop.load;
    }
    loop.wake();
    return true;
}

void Reactor::stop()
{
    {
        // stopping_ is guarded by this mutex and ends the threads' loops; halted_ is atomic
        // because dispatch reads it while holding only the connection's mutex.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        halted_ = true;
    }
    for (auto& loop : loops_)
        loop->wake();
    ready_.notify_all();
    // A listener's callback may call stop() on one of these threads, and a thread cannot join
    // itself. The detached one still holds the reactor through its lambda.
    const auto self = std::this_thread::get_id();
    auto finish = [&](std::thread& t) {
        if (!t.joinable())
            return;
        if (t.get_id() == self)
            t.detach();  // ends once the callback it runs returns
        else
            t.join();
    };
    for (auto& loop : loops_)
        finish(loop->thread);
    for (auto& t : dispatchers_)
        finish(t);
    // The threads are gone (or leaving): nothing else touches the connections now.
    std::vector<ConnectionPtr> all;
    {
        std::lock_guard lock(mutex_);
        for (auto& loop : loops_) {
            for (auto& c : loop->added)
                all.push_back(c);
            loop->added.clear();
            loop->finished.clear();
        }
        runnable_.clear();
    }
    for (auto& loop : loops_) {
        for (auto& [raw, c] : loop->connections)
            all.push_back(c);
        loop->connections.clear();
    }
    // Closed as local, so that requests still waiting fail with kErrorClosed and no close is
    // reported to the listener.
    for (auto& c : all) {
        c->shutDown(true);
        // Declared outside the locked block, so the channel is released after the mutex is free
        // and its destructor does not run under it.
        std::shared_ptr<Channel> served;
        {
            std::lock_guard lock(c->mutex);
            served = std::move(c->served);
        }
    }
}

void Reactor::schedule(ConnectionPtr connection)
{
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        runnable_.push_back(std::move(connection));
    }
    ready_.notify_one();
}

void Reactor::resume(Channel::Connection& c)
{
    // dispatch calls this with the connection's mutex held, and takeFrames pauses under the same
    // one, so `paused` and the epoll mask change together. Bytes that came in during the pause are
    // reported at once, since the watch is level-triggered.
    epoll_event event{EPOLLIN | EPOLLRDHUP, {.ptr = &c}};
    ::epoll_ctl(c.loop->epoll, EPOLL_CTL_MOD, c.fd, &event);
}

bool Reactor::watch(ReadLoop& loop, const ConnectionPtr& c)
{
    c->loop = &loop;
    // The map owns the connection while epoll carries just its address; an entry stays until
    // forget, even after detach.
    loop.connections.emplace(c.get(), c);
    epoll_event event{EPOLLIN | EPOLLRDHUP, {.ptr = c.get()}};
    if (::epoll_ctl(loop.epoll, EPOLL_CTL_ADD, c->fd, &event) == 0)
        return true;
    c->shutDown(false);
    detach(c);  // a dispatch thread tells the listener and sends it back to be forgotten
    return false;
}

void Reactor::forget(ReadLoop& loop, const std::vector<ConnectionPtr>& finished)
{
    for (const auto& c : finished) {
        // Load and counts are lowered only when the entry was really there, so one connection
        // cannot be subtracted twice.
        if (loop.connections.erase(c.get()) == 0)
            continue;
        --loop.load;
        {
            std::lock_guard lock(peersMutex_);
            // A connection whose peer has no entry here was not counted on accepting, and leaves
            // accepted_ as it is.
            if (auto it = perPeer_.find(c->peer); it != perPeer_.end()) {
                --accepted_;
                if (--it->second == 0)
                    perPeer_.erase(it);
            }
        }
        // Declared before the lock and so destroyed after it is released: the channel's last
        // reference may go here, outside the connection's mutex.
        std::shared_ptr<Channel> served;
        std::lock_guard lock(c->mutex);
        served = std::move(c->served);
    }
}

void Reactor::ioLoop(ReadLoop& loop)
{
    // Only the first loop accepts, so its thread alone uses the pause, the backoff and the spare
    // descriptor once the threads run, and they need no lock.
    const bool accepting = &loop == loops_.front().get() && listenFd_ >= 0;
    std::vector<epoll_event> events(64);
    for (;;) {
        // The lists are swapped out so that mutex_ is not held during the epoll calls and releases
        // that follow.
        std::vector<ConnectionPtr> added, finished;
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
            added.swap(loop.added);
            finished.swap(loop.finished);
        }
        // Closed channels are let go here, whether or not anyone connects.
        forget(loop, finished);
        for (const auto& c : added)
            watch(loop, c);
        if (accepting && acceptPaused_ && Clock::now() >= acceptPausedUntil_) {
            epoll_event event{EPOLLIN, {.ptr = this}};
            ::epoll_ctl(loop.epoll, EPOLL_CTL_MOD, listenFd_, &event);
            acceptPaused_ = false;
        }

        // The wait ends at the first overdue frame or at the end of an accept pause, whichever is
        // sooner. With neither it is -1, and only a descriptor's event ends it.
        int timeout = expireFrames(loop);
        if (accepting && acceptPaused_)
            timeout = earliest(timeout, remainingMs(acceptPausedUntil_));
        const int n = ::epoll_wait(loop.epoll, events.data(), static_cast<int>(events.size()), timeout);
        // After an interrupted wait n is -1, so the event loop below runs zero times and the round
        // starts again.
        if (n < 0 && errno != EINTR)
            return;
        for (int i = 0; i < n; ++i) {
            void* tag = events[static_cast<std::size_t>(i)].data.ptr;
            if (tag == nullptr) {
                // Reading resets the eventfd's counter, so several wakes become one; left unread,
                // it would make every later epoll_wait return at once.
                std::uint64_t count;
                [[maybe_unused]] auto got = ::read(loop.wakeFd, &count, sizeof count);
            } else if (tag == this) {
                acceptAll(loop);
            } else {
                // The address from epoll is used merely as a key until the map confirms it; the
                // copied pointer then keeps the connection alive through the read.
                auto it = loop.connections.find(static_cast<Channel::Connection*>(tag));
                if (it == loop.connections.end())
                    continue;
                const ConnectionPtr c = it->second;
                if (!readFrom(loop, *c)) {
                    c->shutDown(false);
                    detach(c);
                }
            }
        }
    }
}

bool Reactor::readFrom(ReadLoop& loop, Channel::Connection& c)
{
    // One read per event. What does not fit in the buffer is reported again by epoll, so a busy
    // connection cannot keep the others on this loop waiting.
    const ssize_t n = ::recv(c.fd, loop.readBuffer.data(), loop.readBuffer.size(), MSG_DONTWAIT);
    if (n < 0)
        return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
    if (n == 0)
        return false;
    std::span<const std::uint8_t> got(loop.readBuffer.data(), static_cast<std::size_t>(n));
    try {
        if (c.partial.empty()) {
            // With nothing left over, frames are parsed straight from the read buffer and just the
            // tail is copied. Of 100 bytes holding two 40-byte frames, 80 are used and 20 go to
            // `partial`.
            const auto used = takeFrames(loop, c, got);
            if (!used)
                return false;
            c.partial.assign(got.begin() + static_cast<long>(*used), got.end());
        } else {
            // An unfinished frame comes first, so the new bytes must be appended before parsing
            // starts again at its prefix.
            c.partial.insert(c.partial.end(), got.begin(), got.end());
            const auto used = takeFrames(loop, c, c.partial);
            if (!used)
                return false;
            c.partial.erase(c.partial.begin(), c.partial.begin() + static_cast<long>(*used));
        }
    } catch (const std::bad_alloc&) {
        return false;  // a frame this process cannot hold ends its connection, not the process
    }
    if (c.partial.empty()) {
        c.frameStarted.reset();
        if (c.partial.capacity() > kKeptCapacity)
            std::vector<std::uint8_t>().swap(c.partial);
    } else if (!c.frameStarted) {
        // Left alone when already set: a peer that sends a frame byte by byte does not push its
        // deadline back.
        c.frameStarted = Clock::now();
    }
    return true;
}

std::optional<std::size_t> Reactor::takeFrames(ReadLoop& loop, Channel::Connection& c,
                                               std::span<const std::uint8_t> bytes)
{
    std::size_t at = 0;
    std::vector<Message>& messages = loop.messages;
    messages.clear();
    for (;;) {
        if (bytes.size() - at < Frame::kPrefixSize)
            break;
        std::uint32_t length = 0;
        for (std::size_t i = 0; i < Frame::kPrefixSize; ++i)
            length |= std::uint32_t{bytes[at + i]} << (8 * i);
        // Judged from the prefix alone, before the rest arrives, so an oversized claim never makes
        // `partial` collect bytes toward it.
        if (length > c.options.frameLimit)
            return std::nullopt;  // the peer is not speaking this protocol within its limits
        if (bytes.size() - at - Frame::kPrefixSize < length)
            break;
        auto frame = Frame::decode(bytes.subspan(at + Frame::kPrefixSize, length));
        if (!frame)
            return std::nullopt;
        at += Frame::kPrefixSize + length;
        // A whole frame ends the wait being timed; bytes left after it start a new one in
        // readFrom.
        c.frameStarted.reset();
        // Replies are completed here and not queued, so a waiting request gets its answer even
        // when every dispatch thread is busy.
        if (frame->kind == Frame::Kind::Reply) {
            std::lock_guard lock(c.mutex);
            const auto it = c.pending.find(frame->id);
            if (it != c.pending.end()) {  // else a late reply: its request has given up
                it->second->reply = std::move(frame->message);
                it->second->done = true;
                c.pending.erase(it);
                c.changed.notify_all();
            }
            continue;
        }
        // Frame::decode has refused a request with id 0, so a non-zero value here marks exactly
        // the messages that want a reply.
        frame->message.requestId_ = frame->kind == Frame::Kind::Request ? frame->id : 0;
        messages.push_back(std::move(frame->message));
    }
    if (messages.empty())
        return at;
    bool idle;
    {
        std::lock_guard lock(c.mutex);
        if (!c.open)
            return at;
        // Both tests are needed to keep arrival order: `scheduled` stays true while a dispatch
        // thread is still handing on a batch that has already left the queue.
        idle = !c.scheduled && c.incoming.empty();
    }
    // Only the connection's reading thread queues messages, so an idle connection stays idle meanwhile.
    if (idle)
        if (auto channel = c.handle.lock()) {
            // The listener is called on the reading thread with no lock held and may take messages
            // from the front. If it takes 2 of 5, the other 3 are queued below; the min keeps its
            // answer within the list.
            const std::size_t taken = std::min(c.listener->takeAtOnce(channel, messages), messages.size());
            messages.erase(messages.begin(), messages.begin() + static_cast<long>(taken));
            if (messages.empty())
                return at;
        }
    bool schedule = false;
    {
        std::lock_guard lock(c.mutex);
        // Checked again, because the connection may have been closed while the listener ran
        // without the lock.
        if (!c.open)
            return at;
        for (auto& m : messages)
            c.incoming.push_back(std::move(m));
        // Tested after appending, so one read may pass the limit: 1000 waiting plus 100 new makes
        // 1100, then reading stops. dispatch resumes it once fewer than 512 wait.
        if (c.incoming.size() >= kQueueLimit && !c.paused) {
            c.paused = true;
            // With an empty mask epoll still reports errors and hang-ups, so a paused connection
            // that is shut down is noticed all the same.
            epoll_event event{0, {.ptr = &c}};
            ::epoll_ctl(loop.epoll, EPOLL_CTL_MOD, c.fd, &event);
        }
        // Whoever turns `scheduled` from false to true puts the connection in the run queue, so it
        // is there at most once and one dispatch thread serves it.
        schedule = !c.scheduled;
        c.scheduled = true;
    }
    if (schedule)
        this->schedule(loop.connections.at(&c));
    return at;
}

void Reactor::detach(const ConnectionPtr& c)
{
    ::epoll_ctl(c->loop->epoll, EPOLL_CTL_DEL, c->fd, nullptr);
    // This state belongs to the reading thread, so detach has to run on that thread. Clearing
    // frameStarted also keeps expireFrames from picking the connection again.
    c->partial = {};
    c->frameStarted.reset();
    bool schedule = false;
    {
        std::lock_guard lock(c->mutex);
        c->detached = true;
        // If a dispatch thread already has the connection, or it waits in the run queue, that turn
        // finds `detached` once the messages are gone.
        schedule = !c->scheduled;
        c->scheduled = true;
    }
    // A dispatch thread hands on what is left, tells the listener, and sends it back to be forgotten.
    if (schedule)
        this->schedule(c);
}

int Reactor::expireFrames(ReadLoop& loop)
{
    int next = -1;
    const auto now = Clock::now();
    std::vector<ConnectionPtr> overdue;
    for (const auto& [raw, c] : loop.connections) {
        if (!c->frameStarted)
            continue;
        // Counted from the frame's first bytes: with a limit of 5000 ms and a start 3000 ms ago,
        // the loop may sleep 2000 ms.
        const auto deadline = kv::threads::deadlineAfter(*c->frameStarted, options_.frameTimeout);
        if (deadline <= now)
            overdue.push_back(c);
        else
            next = earliest(next, remainingMs(deadline));
    }
    for (const auto& c : overdue) {
        c->shutDown(false);
        detach(c);
    }
    return next;
}

void Reactor::acceptAll(ReadLoop& loop)
{
    // A few at a time, so that a flood of connections does not starve the ones served.
    for (int i = 0; i < 16 && acceptOne(loop); ++i) {
    }
}

// The result says whether to try accepting again, not whether a connection was taken: a refused
// one also gives true.
bool Reactor::acceptOne(ReadLoop& loop)
{
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&address), &size, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return false;
        // These concern one call or one waiting connection, so the next attempt may well succeed.
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
            return true;
        // Out of descriptors or memory: the spare descriptor makes room to take the waiting
        // connection and close it, so that its client learns at once; then listening pauses
        // a while, as the listening socket stays readable until room is made.
        if ((errno == EMFILE || errno == ENFILE) && spareFd_ >= 0) {
            ::close(spareFd_);
            const int shed = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (shed >= 0)
                ::close(shed);
            spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        }
        // From zero the pauses run 50, 100, 200, 400, 800 and then 1000 ms; a successful accept
        // sets the wait back to zero.
        acceptBackoff_ = std::clamp(acceptBackoff_ * 2, kFirstBackoff, kMostBackoff);
        acceptPausedUntil_ = Clock::now() + acceptBackoff_;
        acceptPaused_ = true;
        epoll_event event{0, {.ptr = this}};
        ::epoll_ctl(loop.epoll, EPOLL_CTL_MOD, listenFd_, &event);
        return false;
    }
    acceptBackoff_ = {};
    if (spareFd_ < 0)
        spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (!isLoopbackPeer(reinterpret_cast<sockaddr*>(&address))) {
        ::close(fd);
        return true;
    }
    const std::string peer = peerOf(fd, address);
    {
        std::lock_guard lock(peersMutex_);
        const auto perPeer = perPeer_.find(peer);
        // Counts are raised later under a second lock, yet cannot overshoot: only this thread
        // raises them, and others can only lower them in between.
        if (accepted_ >= options_.maxConnections ||
            (perPeer != perPeer_.end() && perPeer->second >= options_.maxConnectionsPerPeer)) {
            ::close(fd);  // refused: the client sees the connection end unread
            return true;
        }
    }
    if (address.ss_family != AF_UNIX) {
        // Without this a small frame could be held back until earlier data is acknowledged,
        // delaying short requests and replies.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    try {
        auto c = std::make_shared<Channel::Connection>(fd, acceptListener_, options_, peer);
        // From here the connection's destructor closes the socket, and the handler below must not
        // close it again.
        fd = -1;  // the connection's now
        std::shared_ptr<Channel> channel(new Channel(c, nullptr));
        // `handle` is weak and `served` strong: the second keeps an accepted channel alive until
        // forget or stop releases it.
        c->handle = channel;
        c->served = std::move(channel);
        {
            std::lock_guard lock(peersMutex_);
            ++perPeer_[peer];
            ++accepted_;
        }
        // Counted until its reading thread forgets it, even when that thread cannot watch it.
        if (!add(c)) {
            {
                std::lock_guard lock(peersMutex_);
                --accepted_;
                if (--perPeer_[peer] == 0)
                    perPeer_.erase(peer);
            }
            c->served.reset();  // the connection closes as it goes
        }
    } catch (const std::bad_alloc&) {
        if (fd >= 0)
            ::close(fd);  // this one cannot be served; the others go on
    }
    return true;
}

void Reactor::dispatchLoop()
{
    for (;;) {
        ConnectionPtr c;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return stopping_ || !runnable_.empty(); });
            // Tested before the queue, so connections still waiting there get no further turn;
            // stop() closes them.
            if (stopping_)
                return;
            c = std::move(runnable_.front());
            runnable_.pop_front();
        }
        dispatch(c);
    }
}

void Reactor::dispatch(const ConnectionPtr& c)
{
    std::vector<Message> batch;
    // `handed` counts over all batches of this turn, and each round takes the mutex anew, since
    // messages may arrive while the listener runs.
    for (int handed = 0;;) {
        std::unique_lock lock(c->mutex);
        if (c->closedLocally || halted_)
            c->incoming.clear();  // closed here: nothing more for the listener
        if (c->incoming.empty()) {
            if (!c->detached || c->finished) {
                // Cleared under the same lock that found the queue empty, so a message queued
                // right afterwards schedules a new turn and is not left lying.
                c->scheduled = false;
                return;
            }
            // `scheduled` stays true on this path, so the connection is not queued again after its
            // closing has been handled.
            c->finished = true;
            const bool notify = !c->closedLocally && !halted_;
            lock.unlock();
            if (notify)
                if (auto channel = c->handle.lock())
                    c->listener->onChannelClosed(channel);
            {
                // The reading thread owns the map of connections, so it is asked to do the
                // removal, and the wake brings it round to the list.
                std::lock_guard reactorLock(mutex_);
                c->loop->finished.push_back(c);
            }
            c->loop->wake();
            return;
        }
        // With 100 messages waiting, 64 go in this turn and the other 36 after the connections
        // queued in the meantime.
        if (handed >= kDispatchBatch) {
            lock.unlock();
            schedule(c);  // still scheduled: its turn comes again after the others'
            return;
        }
        // What has arrived goes on as one batch, up to the turn's share.
        batch.clear();
        while (!c->incoming.empty() && handed + static_cast<int>(batch.size()) < kDispatchBatch) {
            batch.push_back(std::move(c->incoming.front()));
            c->incoming.pop_front();
        }
        handed += static_cast<int>(batch.size());
        // Waiting for half the limit keeps epoll from being switched for every few messages. A
        // detached connection is no longer in epoll, so there is nothing to resume.
        if (c->paused && c->incoming.size() < kQueueLimit / 2 && !c->detached) {
            c->paused = false;
            resume(*c);
        }
        // The listener runs unlocked: it may use the connection itself, and the reading thread can
        // go on queueing. If the channel is already gone, the batch is dropped.
        lock.unlock();
        if (auto channel = c->handle.lock())
            c->listener->onMessages(channel, batch);
    }
}

}  // namespace kv::transport
