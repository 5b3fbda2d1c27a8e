/*
 * Waits on a UDP socket for one matching BOOTP request and answers it with the address chosen for
 * that module. StartBootpServer does the lookups and binds the socket on the caller's thread, then
 * hands the descriptor to a worker that polls it together with stopEvent_. StopBootpServer sets
 * stopped_, signals the event to wake the poll, and joins. Results can reach the callback on
 * either thread: early failures on the caller's, the outcome of the loop on the worker.
 */
#include "drivers/snmp/BootpServer.h"

#include "drivers/snmp/HostAddress.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kv::snmp {

namespace {

constexpr std::size_t kMessage = 300;
// Byte offsets into the message; from kCleared to the end, 60 bytes, the reply is zeroed.
constexpr std::size_t kYiaddr = 16, kSiaddr = 20, kCiaddr = 12, kChaddr = 28, kCleared = 240;

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::array<std::uint8_t, 6>> ParseHardwareAddress(std::string_view text)
{
    if (text.size() != 12)
        return std::nullopt;
    std::array<std::uint8_t, 6> out{};
    for (std::size_t i = 0; i < 6; ++i) {
        const int high = hexDigit(text[2 * i]), low = hexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // Two digits make a byte: "1A" gives 1 and 10, so 1 << 4 | 10 = 0x1A.
        out[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return out;
}

BootpServer::BootpServer() : stopEvent_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

BootpServer::~BootpServer()
{
    StopBootpServer();
    if (stopEvent_ >= 0)
        ::close(stopEvent_);
}

void BootpServer::StartBootpServer(ResultCallback callback, std::string_view targetHost,
                                   std::string_view hardwareAddress, BootpSettings settings)
{
    // An earlier thread must be joined first, since assigning to a std::thread that is still
    // joinable ends the program.
    StopBootpServer();
    std::uint64_t drained = 0;
    // Stopping leaves the event signalled even when no thread was running. Without this read the
    // new loop would see it and end at once; the descriptor is non-blocking, so an unsignalled
    // event does not hang the call.
    [[maybe_unused]] const ssize_t n = ::read(stopEvent_, &drained, sizeof drained);
    stopped_ = false;
    const auto mac = ParseHardwareAddress(hardwareAddress);
    const auto target = ResolveHost(targetHost);
    const auto server = target ? SourceAddressToward(*target) : std::nullopt;
    if (!mac || !target || !server) {
        callback(kBootpNoAddress);
        return;
    }
    settings.hardwareAddress = *mac;
    settings.targetAddress = *target;
    settings.serverAddress = *server;
    // Bound before the thread starts, so that the server listens once this returns.
    const int fd = OpenBootpSocket(settings);
    if (fd < 0) {
        callback(kBootpSocketFailed);
        return;
    }
    try {
        thread_ = std::thread([this, callback = std::move(callback), settings, fd] {
            const int result = RunBootpServer(fd, settings);
            // A result of 1 means stopped and is not reported. Testing stopped_ as well covers a
            // stop that arrives while an answer or a failure is being finished. The callback runs
            // on this thread, so it must not stop or restart the server, which would make the
            // thread join itself.
            if (!stopped_ && result <= 0)
                callback(result < 0 ? kBootpSocketFailed : kBootpAnswered);
        });
    } catch (const std::system_error&) {
        ::close(fd);
        callback(kBootpNoThread);
    }
}

void BootpServer::StopBootpServer()
{
    // Set before the event is signalled, so that the worker already sees the flag when it wakes.
    stopped_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(stopEvent_, &one, sizeof one);
    if (thread_.joinable())
        thread_.join();
}

int BootpServer::OpenBootpSocket(const BootpSettings& settings)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = settings.bindAddress;
    local.sin_port = htons(settings.serverPort);
    // Without SO_BROADCAST the system refuses to send a reply to the broadcast address.
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int BootpServer::RunBootpServer(int fd, const BootpSettings& settings)
{
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    pollfd fds[2] = {{fd, POLLIN, 0}, {stopEvent_, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return -1;
        // Checked before the socket, so a stop wins when a request is waiting too.
        if (fds[1].revents & POLLIN)
            return 1;
        std::uint8_t message[kMessage];
        // MSG_TRUNC gives the datagram's real length, so a longer one is seen and ignored.
        const ssize_t n = ::recv(fd, message, sizeof message, MSG_TRUNC);
        if (n < 0)
            return -1;
        // The size comes first because the bytes after it are only filled by a full message. The
        // rest admits a request (1) from Ethernet (1) with a six-byte address equal to the
        // module's.
        if (n != static_cast<ssize_t>(kMessage) || message[0] != 1 || message[1] != 1 || message[2] != 6 ||
            std::memcmp(message + kChaddr, settings.hardwareAddress.data(), 6) != 0)
            continue;

        message[0] = 2;  // BOOTREPLY
        // The reply is the request edited in place, so fields not touched here, such as the
        // transaction id, go back unchanged. Addresses are copied as they are, already in network
        // order.
        std::memcpy(message + kYiaddr, &settings.targetAddress, 4);
        std::memcpy(message + kSiaddr, &settings.serverAddress, 4);
        std::memset(message + kCleared, 0, kMessage - kCleared);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(settings.clientPort);
        std::memcpy(&to.sin_addr, message + kCiaddr, 4);
        // A client that gave no address of its own cannot be reached directly, so the reply is
        // broadcast.
        if (to.sin_addr.s_addr == 0)
            to.sin_addr = settings.broadcast;
        if (::sendto(fd, message, kMessage, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) !=
            static_cast<ssize_t>(kMessage))
            return -1;
        return 0;
    }
}

}  // namespace kv::snmp
