/*
 * A TCP proxy on the loopback address that relays a client's connections to a device and spoils
 * chosen replies. acceptLoop gives each connection a Pair with two threads: one copies client
 * bytes to the device unchanged, the other runs forward, which reads the device's replies packet
 * by packet and applies the trap once its connection and reply numbers are reached. mutex_ guards
 * stop_ and clientGone, and stopping_ wakes a paused trap when either is set, so the destructor
 * can join the threads without waiting a pause out.
 */
#include "simulators/hostile/HostileDevice.h"

#include "platform/net/SocketIo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <vector>

namespace kv::hostile {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The EtherNet/IP encapsulation header: the command is at offset 0, the length of what follows at
// 2 and the session handle at 4, in little-endian order.
constexpr std::size_t kHeader = 24;
// The CIP Reset service 0x05 with the reply bit 0x80.
constexpr std::uint8_t kResetReply = 0x85;

std::uint16_t u16(const Bytes& b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

bool sendAll(int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        // send may take part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into an
        // error return instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The service and general status of the message router reply a SendRRData or SendUnitData
// packet carries (its unconnected or connected data item); nothing for other packets.
std::optional<std::pair<std::uint8_t, std::uint8_t>> routerReply(const Bytes& packet)
{
    const std::uint16_t command = u16(packet, 0);
    if ((command != 0x6F && command != 0x70) || packet.size() < kHeader + 8)
        return std::nullopt;
    // Skips the interface handle (4 bytes) and the timeout (2), so the item count is at 30 and the
    // first item at 32.
    std::size_t at = kHeader + 6;
    const unsigned items = u16(packet, at);
    at += 2;
    for (unsigned i = 0; i < items && at + 4 <= packet.size(); ++i) {
        const std::uint16_t type = u16(packet, at), length = u16(packet, at + 2);
        at += 4;
        const std::size_t skip = type == 0xB1 ? 2 : 0;  // a connected item starts with its sequence count
        // Three bytes are needed because the reply starts with service, a reserved byte and the
        // general status, read at +0 and +2.
        if ((type == 0xB1 || type == 0xB2) && length >= skip + 3 && at + length <= packet.size())
            return std::pair{packet[at + skip], packet[at + skip + 2]};
        at += length;
    }
    return std::nullopt;
}

}  // namespace

struct HostileDevice::Pair {
    // Owns both sockets and closes them when destroyed. Started threads must be joined before
    // that, since destroying a joinable std::thread ends the process.
    int client = -1;
    int device = -1;
    bool clientGone = false;  // guarded by the proxy's mutex
    std::thread up, down;

    ~Pair()
    {
        for (int fd : {client, device})
            if (fd >= 0)
                ::close(fd);
    }
};

HostileDevice::HostileDevice(std::uint16_t devicePort, Trap trap, bool dropAfterReset)
    : devicePort_(devicePort), trap_(trap), dropAfterReset_(dropAfterReset)
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port was left at 0, so the system picks a free one and getsockname reads it back.
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 16) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("hostile device: cannot listen");
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

HostileDevice::~HostileDevice()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    stopping_.notify_all();
    ::shutdown(listenFd_, SHUT_RDWR);
    // Joined before pairs_ is walked, so no pair can be added during the loop below.
    acceptor_.join();
    for (auto& pair : pairs_) {
        ::shutdown(pair->client, SHUT_RDWR);
        ::shutdown(pair->device, SHUT_RDWR);
        // The shutdowns end blocking reads and sends on both sockets, which lets both threads
        // finish.
        pair->up.join();
        pair->down.join();
    }
    ::close(listenFd_);
}

// Returns true when the full time passed, and false when the proxy is stopping or the client has
// gone.
bool HostileDevice::pause(Pair& pair, std::chrono::milliseconds time)
{
    std::unique_lock lock(mutex_);
    return !stopping_.wait_for(lock, time, [&] { return stop_ || pair.clientGone; });
}

void HostileDevice::acceptLoop()
{
    for (unsigned connection = 0;; ++connection) {
        const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR)
                continue;
            return;  // stopping
        }
        auto pair = std::make_unique<Pair>();
        pair->client = client;
        pair->device = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(devicePort_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(pair->device, reinterpret_cast<sockaddr*>(&address), sizeof address);
        Pair* p = pair.get();
        // Held until the pair is stored, so the destructor either sets stop_ first and is noticed
        // here, or finds the pair and joins its threads. On the early return no thread has
        // started, and Pair just closes its sockets.
        std::lock_guard lock(mutex_);
        if (stop_)
            return;
        // What the client sends goes to the device unchanged.
        p->up = std::thread([this, p] {
            std::uint8_t buffer[4096];
            for (;;) {
                const ssize_t n = ::recv(p->client, buffer, sizeof buffer, 0);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0 || !sendAll(p->device, buffer, static_cast<std::size_t>(n)))
                    break;
            }
            ::shutdown(p->device, SHUT_WR);
            std::lock_guard lock(mutex_);
            // Ends a Stall or Lie pause as soon as the client gives up. The device side was shut
            // down for writing only, so replies under way can still be read.
            p->clientGone = true;
            stopping_.notify_all();
        });
        p->down = std::thread([this, p, connection] { forward(*p, connection); });
        pairs_.push_back(std::move(pair));
    }
}

void HostileDevice::forward(Pair& pair, unsigned connection)
{
    constexpr auto kForever = std::chrono::hours(24);
    for (unsigned reply = 0;; ++reply) {
        Bytes packet(kHeader);
        if (!kv::net::readAll(pair.device, packet.data(), kHeader))
            break;
        // The header tells how much follows: a length of 4 makes a packet of 28 bytes.
        packet.resize(kHeader + u16(packet, 2));
        if (!kv::net::readAll(pair.device, packet.data() + kHeader, packet.size() - kHeader))
            break;
        // Both numbers count from 0. With connection 1 and reply 2, connection 0 passes untouched,
        // and connection 1 passes replies 0 and 1 before the trap springs. Later connections also
        // get their first two replies intact.
        if (connection < trap_.connection || reply < trap_.reply) {
            if (!sendAll(pair.client, packet.data(), packet.size()))
                break;
            const auto router = routerReply(packet);
            if (dropAfterReset_ && router && router->first == kResetReply && router->second == 0)
                break;  // the device reboots: its connections end
            continue;
        }
        // Counts spoiled replies, so Trickle and ForeignSession can raise it many times on one
        // connection.
        ++sprung_;
        switch (trap_.behaviour) {
        case Behaviour::Stall:
            // Ten of the 24 header bytes, so the client is left waiting inside the header.
            sendAll(pair.client, packet.data(), 10);
            pause(pair, kForever);
            break;
        case Behaviour::Lie:
            // Announces 65535 bytes after the header, of which 4 are sent before the silence.
            packet[2] = packet[3] = 0xFF;
            sendAll(pair.client, packet.data(), kHeader + 4);
            pause(pair, kForever);
            break;
        case Behaviour::Trickle:
            // At one byte per 500 ms, a 28-byte packet takes 14 s, while data keeps arriving often
            // enough to satisfy a timeout that restarts with every byte.
            for (std::uint8_t byte : packet)
                if (!sendAll(pair.client, &byte, 1) || !pause(pair, std::chrono::milliseconds(500)))
                    break;
            continue;
        case Behaviour::ForeignSession:
            // Changes the first byte of the session handle (0x01 becomes 0x5B) and leaves the rest
            // of the reply valid.
            packet[4] ^= 0x5A;
            if (!sendAll(pair.client, packet.data(), packet.size()))
                break;
            continue;
        }
        // Reached after Stall, Lie or a failed send. Leaving the loop shuts the client socket
        // down, which also ends the recv in the other thread.
        break;
    }
    ::shutdown(pair.client, SHUT_RDWR);
}

}  // namespace kv::hostile
