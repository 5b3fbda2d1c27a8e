#include "platform/dtl32/Link.h"

#include "platform/dtl32/Dtl32.h"
#include "platform/net/SocketIo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace kv::dtl32 {

namespace {

using kv::net::Deadline;

// Connecting and registering a session take at most this long, and never longer than the
// request that needs them may wait.
constexpr auto kSessionSetUp = std::chrono::milliseconds(5000);
// Saying goodbye to a device that does not read costs at most this long.
constexpr auto kGoodbye = std::chrono::milliseconds(1000);
// After a caller read its reply, the reader thread leaves the connection alone this long:
// the next request of a caller that sends one after the other comes well within it.
constexpr auto kStandAside = std::chrono::milliseconds(20);

bool readPacket(int fd, Packet& packet, Deadline deadline)
{
    std::uint8_t header[kEncapsulationHeader];
    if (!kv::net::readAll(fd, header, sizeof header, deadline))
        return false;
    packet = decodeHeader(header);
    return kv::net::readAll(fd, packet.data.data(), packet.data.size(), deadline);
}

bool writePacket(int fd, const Packet& packet, Deadline deadline)
{
    const Bytes bytes = encodePacket(packet);
    return kv::net::writeAll(fd, bytes.data(), bytes.size(), deadline);
}

}  // namespace

// What reading one connection takes, shared by the reader thread (which keeps it alive)
// and the caller that reads in its place.
struct Link::Reading {
    enum class Holder { None, Thread, Caller };

    Reading(int socket, std::uint32_t handle, OnPacket p, OnLost l)
        : fd(socket), session(handle), onPacket(std::move(p)), onLost(std::move(l)),
          wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
    }
    ~Reading()
    {
        if (wakeFd >= 0)
            ::close(wakeFd);
    }

    // Wakes whoever polls the connection.
    void wake()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(wakeFd, &one, sizeof one);
    }
    void clearWake()
    {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto n = ::read(wakeFd, &count, sizeof count);
    }

    // Waits for the connection or a wake-up, at most `timeoutMs` (-1: no limit); false
    // when the connection ended.
    bool readSome(int timeoutMs)
    {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int n = ::poll(fds, 2, timeoutMs);
        if (n <= 0)
            return n == 0 || errno == EINTR;
        if (fds[1].revents != 0)
            clearWake();
        if (fds[0].revents == 0)
            return true;
        const ssize_t got = ::recv(fd, buffer.data() + end, buffer.size() - end, MSG_DONTWAIT);
        if (got > 0)
            end += static_cast<std::size_t>(got);
        return got > 0 || (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK));
    }

    // Hands on every whole packet read; false when the link let its reader thread go meanwhile.
    bool handOn()
    {
        while (end - begin >= kEncapsulationHeader) {
            Packet packet = decodeHeader({buffer.data() + begin, kEncapsulationHeader});
            const std::size_t size = kEncapsulationHeader + packet.data.size();
            if (end - begin < size)
                break;
            std::copy_n(buffer.begin() + static_cast<long>(begin + kEncapsulationHeader), packet.data.size(),
                        packet.data.begin());
            begin += size;
            onPacket(packet, session);
            if (abandoned)
                return false;  // the link may be gone
        }
        std::copy(buffer.begin() + static_cast<long>(begin), buffer.begin() + static_cast<long>(end), buffer.begin());
        end -= begin;
        begin = 0;
        return true;
    }

    // Reports the end of the connection, once, whoever notices it.
    void ended()
    {
        if (!over.exchange(true))
            onLost();
    }

    const int fd;
    const std::uint32_t session;
    OnPacket onPacket;
    OnLost onLost;
    const int wakeFd;
    // Set when the reader thread was let go instead of joined; it then touches nothing of the link.
    std::atomic<bool> abandoned{false};
    // Set once the connection ended; the next send reconnects.
    std::atomic<bool> over{false};

    // Who reads, guarded by `mutex`.
    std::mutex mutex;
    std::condition_variable changed;
    Holder holder = Holder::None;
    // The reader thread leaves the connection to callers until `lastCaller` + kStandAside.
    bool standAside = false;
    Clock::time_point lastCaller;
    // The reader thread waits for the caller to let go, with no time limit.
    bool threadWaits = false;
    bool stop = false;

    // Bytes read and not yet handed on, touched only by the one who reads. The buffer holds
    // the largest packet, so that one read usually brings a whole reply.
    Bytes buffer = Bytes(kEncapsulationHeader + 0xFFFF);
    std::size_t begin = 0, end = 0;
};

Link::Link(std::string address, std::uint16_t port, OnPacket onPacket, OnLost onLost)
    : address_(std::move(address)), port_(port), onPacket_(std::move(onPacket)), onLost_(std::move(onLost))
{
}

Link::~Link()
{
    // Whoever sends now ends by its deadline.
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !busy_; });
    lock.unlock();
    if (fd_ >= 0) {
        Packet bye;
        bye.command = kUnRegisterSession;
        bye.session = session_;
        writePacket(fd_, bye, Clock::now() + kGoodbye);
    }
    disconnect();
}

std::shared_ptr<Link::Reading> Link::currentReading()
{
    std::lock_guard lock(mutex_);
    return reading_;
}

void Link::disconnect()
{
    const auto reading = currentReading();
    if (reading) {
        std::unique_lock lock(reading->mutex);
        reading->stop = true;
        reading->changed.notify_all();
        reading->wake();
    }
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_RDWR);
    if (reading) {
        // A caller that still reads sees the end at once; the socket stays until it is done.
        std::unique_lock lock(reading->mutex);
        reading->changed.wait(lock, [&] { return reading->holder != Reading::Holder::Caller; });
    }
    if (reader_.joinable()) {
        if (reader_.get_id() == std::this_thread::get_id()) {
            // Closed by a completion on the reader itself: it ends when that returns.
            reading->abandoned = true;
            reader_.detach();
        } else {
            reader_.join();
        }
    }
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    session_ = 0;
    std::lock_guard lock(mutex_);
    reading_ = nullptr;
}

std::int32_t Link::connect(Clock::time_point deadline)
{
    disconnect();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    if (::inet_pton(AF_INET, address_.c_str(), &addr.sin_addr) != 1)
        return DTL32_E_NOTCONNECT;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return DTL32_E_NOTCONNECT;
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (rc != 0 && errno == EINPROGRESS && kv::net::waitFor(fd, POLLOUT, deadline)) {
        int error = 0;
        socklen_t len = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
        rc = error == 0 ? 0 : -1;
    }
    if (rc != 0) {
        ::close(fd);
        return DTL32_E_NOTCONNECT;
    }
    // The socket stays non-blocking: every read and write below waits with a deadline.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fd_ = fd;

    Packet reg;
    reg.command = kRegisterSession;
    reg.data = {1, 0, 0, 0};
    Packet reply;
    if (!writePacket(fd, reg, deadline) || !readPacket(fd, reply, deadline) || reply.command != kRegisterSession ||
        reply.status != 0 || reply.session == 0) {
        disconnect();
        return DTL32_E_NOTCONNECT;
    }
    session_ = reply.session;
    auto reading = std::make_shared<Reading>(fd, session_, onPacket_, onLost_);
    if (reading->wakeFd < 0) {
        disconnect();
        return DTL32_E_NOTCONNECT;
    }
    {
        std::lock_guard lock(mutex_);
        reading_ = reading;
    }
    reader_ = std::thread([reading] { readLoop(*reading); });
    return DTL32_SUCCESS;
}

std::int32_t Link::send(std::uint16_t command, std::uint64_t context, Bytes data, Clock::time_point deadline)
{
    return sendAndRead(command, context, std::move(data), deadline, nullptr);
}

std::int32_t Link::sendAndRead(std::uint16_t command, std::uint64_t context, Bytes data, Clock::time_point deadline,
                               const std::function<bool()>& done)
{
    if (data.size() > kMaxEncapsulationData)
        return DTL32_E_TOOBIG;
    {
        std::unique_lock lock(mutex_);
        if (!idle_.wait_until(lock, deadline, [this] { return !busy_; }))
            return DTL32_E_TIME;  // another caller still sets the link up or sends
        busy_ = true;
    }
    // The connection is this caller's alone until it is done; the lock is not held while it waits.
    const std::int32_t rc = sendAlone(command, context, std::move(data), deadline);
    std::shared_ptr<Reading> reading;
    {
        std::lock_guard lock(mutex_);
        busy_ = false;
        reading = reading_;
    }
    idle_.notify_all();
    if (rc != DTL32_SUCCESS || !reading)
        return rc;

    Reading& r = *reading;
    {
        std::unique_lock lock(r.mutex);
        if (!done) {
            // Nobody waits for this reply: the reader thread reads it.
            r.standAside = false;
            r.changed.notify_all();
            return rc;
        }
        r.standAside = true;
        r.lastCaller = Clock::now();
        if (r.holder == Reading::Holder::Thread) {
            r.wake();
            // Bounded: a completion on the reader thread that sends again waits for itself.
            // A request ended elsewhere (its driver closed) ends the wait too: the reader
            // thread may have gone back to waiting for a device that does not answer.
            r.changed.wait_until(lock, deadline, [&] { return r.holder != Reading::Holder::Thread || done(); });
        }
        if (r.holder != Reading::Holder::None || done()) {
            // Another caller reads, or the reader thread runs this very caller's completion of
            // an earlier request: the reader thread reads this reply. Or the request ended.
            r.standAside = false;
            return rc;
        }
        r.holder = Reading::Holder::Caller;
    }
    readAsCaller(r, deadline, done);
    bool resume = false;
    {
        std::lock_guard lock(r.mutex);
        r.holder = Reading::Holder::None;
        r.lastCaller = Clock::now();
        // A reader thread that stands aside sleeps on until its time is up; waking it for
        // nothing costs a switch.
        resume = !r.standAside || r.stop || r.threadWaits;
    }
    if (resume)
        r.changed.notify_all();
    return rc;
}

void Link::wakeReader()
{
    if (const auto reading = currentReading()) {
        std::lock_guard lock(reading->mutex);
        if (reading->holder == Reading::Holder::Caller)
            reading->wake();
        else
            reading->changed.notify_all();  // a caller waiting for the reader thread to let go
    }
}

std::int32_t Link::sendAlone(std::uint16_t command, std::uint64_t context, Bytes data, Clock::time_point deadline)
{
    if (fd_ < 0 || !reading_ || reading_->over) {
        if (auto rc = connect(std::min(deadline, Clock::now() + kSessionSetUp)); rc != DTL32_SUCCESS)
            return rc;
    }
    Packet packet{command, session_, 0, context, std::move(data)};
    if (!writePacket(fd_, packet, deadline)) {
        // Part of the packet may have gone: the stream is out of step, the next send reconnects.
        ::shutdown(fd_, SHUT_RDWR);
        reading_->wake();
        reading_->ended();
        return Clock::now() >= deadline ? DTL32_E_TIME : DTL32_E_NOTCONNECT;
    }
    return DTL32_SUCCESS;
}

void Link::readAsCaller(Reading& r, Clock::time_point deadline, const std::function<bool()>& done)
{
    for (;;) {
        r.handOn();
        if (done())
            return;
        // At the deadline the library thread ends the request; the caller waits for that.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || r.over)
            return;
        if (!r.readSome(static_cast<int>(std::min<std::int64_t>(left.count(), 60000)))) {
            r.ended();
            return;
        }
    }
}

void Link::readLoop(Reading& r)
{
    std::unique_lock lock(r.mutex);
    for (;;) {
        // Stands aside while a caller reads, and for a while after.
        for (;;) {
            if (r.stop || r.over)
                return;
            if (r.holder == Reading::Holder::Caller) {
                r.threadWaits = true;
                r.changed.wait(lock);
                r.threadWaits = false;
                continue;
            }
            if (r.standAside) {
                const auto until = r.lastCaller + kStandAside;
                if (Clock::now() < until) {
                    r.changed.wait_until(lock, until);
                    continue;
                }
                r.standAside = false;
            }
            break;
        }
        r.holder = Reading::Holder::Thread;
        lock.unlock();
        // Waits for the device without end: requests time out on their own, closing the link
        // shuts the socket down, and a caller that reads in its place wakes it.
        const bool alive = r.readSome(-1);
        if (alive && !r.handOn())
            return;  // the link let this thread go
        lock.lock();
        r.holder = Reading::Holder::None;
        r.changed.notify_all();
        if (!alive)
            break;
    }
    lock.unlock();
    // A later send reconnects; it first joins this thread, so the fd is closed there.
    r.ended();
}

}  // namespace kv::dtl32
