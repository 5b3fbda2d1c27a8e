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

bool waitFor(int fd, short events, std::chrono::milliseconds timeout)
{
    pollfd p{fd, events, 0};
    int n;
    do
        n = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(timeout.count(), 60000)));
    while (n < 0 && errno == EINTR);
    return n == 1 && (p.revents & events);
}

bool readPacket(int fd, Packet& packet)
{
    std::uint8_t header[kEncapsulationHeader];
    if (!kv::net::readAll(fd, header, sizeof header))
        return false;
    packet = decodeHeader(header);
    return kv::net::readAll(fd, packet.data.data(), packet.data.size());
}

}  // namespace

Link::Link(std::string address, std::uint16_t port, OnPacket onPacket, OnLost onLost)
    : address_(std::move(address)), port_(port), onPacket_(std::move(onPacket)), onLost_(std::move(onLost))
{
}

Link::~Link()
{
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) {
        Packet bye;
        bye.command = kUnRegisterSession;
        bye.session = session_;
        writeAll(encodePacket(bye));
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

std::int32_t Link::connect(std::chrono::milliseconds timeout)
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
    if (rc != 0 && errno == EINPROGRESS && waitFor(fd, POLLOUT, timeout)) {
        int error = 0;
        socklen_t len = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
        rc = error == 0 ? 0 : -1;
    }
    if (rc != 0) {
        ::close(fd);
        return DTL32_E_NOTCONNECT;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fd_ = fd;

    Packet reg;
    reg.command = kRegisterSession;
    reg.data = {1, 0, 0, 0};
    Packet reply;
    if (!writeAll(encodePacket(reg)) || !waitFor(fd, POLLIN, timeout) || !readPacket(fd, reply) ||
        reply.command != kRegisterSession || reply.status != 0 || reply.session == 0) {
        disconnect();
        return DTL32_E_NOTCONNECT;
    }
    session_ = reply.session;
    broken_ = false;
    reading_ = std::make_shared<Reading>(onPacket_, onLost_);
    reader_ = std::thread([this, fd, reading = reading_] { readLoop(fd, *reading); });
    return DTL32_SUCCESS;
}

bool Link::writeAll(const Bytes& bytes)
{
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::int32_t Link::send(std::uint16_t command, std::uint64_t context, const Bytes& data,
                        std::chrono::milliseconds connectTimeout)
{
    if (data.size() > kMaxEncapsulationData)
        return DTL32_E_TOOBIG;
    std::lock_guard lock(mutex_);
    if (fd_ < 0 || broken_) {
        if (auto rc = connect(connectTimeout); rc != DTL32_SUCCESS)
            return rc;
    }
    Packet packet{command, session_, 0, context, data};
    if (!writeAll(encodePacket(packet))) {
        ::shutdown(fd_, SHUT_RDWR);
        return DTL32_E_NOTCONNECT;
    }
    return DTL32_SUCCESS;
}

void Link::readLoop(int fd, Reading& reading)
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
            reading.onPacket(packet);
            if (reading.abandoned)
                return;  // the link may be gone
        }
        std::copy(buffer.begin() + static_cast<long>(begin), buffer.begin() + static_cast<long>(end), buffer.begin());
        end -= begin;
        begin = 0;
        const ssize_t n = ::recv(fd, buffer.data() + end, buffer.size() - end, 0);
        if (n < 0 && errno == EINTR)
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
