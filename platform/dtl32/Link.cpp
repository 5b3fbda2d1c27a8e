#include "platform/dtl32/Link.h"

#include "platform/dtl32/Dtl32.h"
#include "platform/net/SocketIo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>

namespace kv::dtl32 {

namespace {

using kv::net::Deadline;

// Connecting and registering a session take at most this long, and never longer than the
// request that needs them may wait.
constexpr auto kSessionSetUp = std::chrono::milliseconds(5000);
// Saying goodbye to a device that does not read costs at most this long.
constexpr auto kGoodbye = std::chrono::milliseconds(1000);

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

Link::Link(std::string address, std::uint16_t port, OnPacket onPacket, OnLost onLost)
    : address_(std::move(address)), port_(port), onPacket_(std::move(onPacket)), onLost_(std::move(onLost))
{
}

Link::~Link()
{
    // Whoever sends now ends by its deadline.
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !busy_; });
    if (fd_ >= 0) {
        Packet bye;
        bye.command = kUnRegisterSession;
        bye.session = session_;
        writePacket(fd_, bye, Clock::now() + kGoodbye);
    }
    disconnect();
}

void Link::disconnect()
{
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) {
        if (reader_.get_id() == std::this_thread::get_id()) {
            // Closed by a completion on the reader itself: it ends when that returns.
            reading_->abandoned = true;
            reader_.detach();
        } else {
            reader_.join();
        }
    }
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    session_ = 0;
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
    broken_ = false;
    reading_ = std::make_shared<Reading>(onPacket_, onLost_);
    reader_ = std::thread([this, fd, session = session_, reading = reading_] { readLoop(fd, session, *reading); });
    return DTL32_SUCCESS;
}

std::int32_t Link::send(std::uint16_t command, std::uint64_t context, const Bytes& data, Clock::time_point deadline)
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
    const std::int32_t rc = sendAlone(command, context, data, deadline);
    {
        std::lock_guard lock(mutex_);
        busy_ = false;
    }
    idle_.notify_all();
    return rc;
}

std::int32_t Link::sendAlone(std::uint16_t command, std::uint64_t context, const Bytes& data,
                             Clock::time_point deadline)
{
    if (fd_ < 0 || broken_) {
        if (auto rc = connect(std::min(deadline, Clock::now() + kSessionSetUp)); rc != DTL32_SUCCESS)
            return rc;
    }
    Packet packet{command, session_, 0, context, data};
    if (!writePacket(fd_, packet, deadline)) {
        // Part of the packet may have gone: the stream is out of step, the next send reconnects.
        ::shutdown(fd_, SHUT_RDWR);
        return Clock::now() >= deadline ? DTL32_E_TIME : DTL32_E_NOTCONNECT;
    }
    return DTL32_SUCCESS;
}

void Link::readLoop(int fd, std::uint32_t session, Reading& reading)
{
    // Read in large pieces, so that one call usually brings a whole reply; the buffer holds
    // the largest packet.
    Bytes buffer(kEncapsulationHeader + 0xFFFF);
    std::size_t begin = 0, end = 0;
    for (;;) {
        while (end - begin >= kEncapsulationHeader) {
            Packet packet = decodeHeader({buffer.data() + begin, kEncapsulationHeader});
            const std::size_t size = kEncapsulationHeader + packet.data.size();
            if (end - begin < size)
                break;
            std::copy_n(buffer.begin() + static_cast<long>(begin + kEncapsulationHeader), packet.data.size(),
                        packet.data.begin());
            begin += size;
            reading.onPacket(packet, session);
            if (reading.abandoned)
                return;  // the link may be gone
        }
        std::copy(buffer.begin() + static_cast<long>(begin), buffer.begin() + static_cast<long>(end), buffer.begin());
        end -= begin;
        begin = 0;
        const ssize_t n = ::recv(fd, buffer.data() + end, buffer.size() - end, MSG_DONTWAIT);
        // Waits for the device without end: requests time out on their own, and closing the
        // link shuts the socket down, which ends this wait.
        if (n < 0 && (errno == EINTR || ((errno == EAGAIN || errno == EWOULDBLOCK) &&
                                         kv::net::waitFor(fd, POLLIN, Deadline::max()))))
            continue;
        if (n <= 0)
            break;
        end += static_cast<std::size_t>(n);
    }
    // A later send reconnects; it first joins this thread, so the fd is closed there.
    broken_ = true;
    reading.onLost();
}

}  // namespace kv::dtl32
