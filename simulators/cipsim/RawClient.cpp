/*
 * Opens a blocking loopback socket, registers an encapsulation session and then carries one
 * request and one reply at a time. Requests pass through exchange, which writes a whole packet and
 * reads one back, so a reply left unread would be taken for the answer to the next request. The
 * session handle from registration goes into the headers that send builds, and a growing context
 * number ties a reply to its request. The object has no lock, so two threads must not use it at
 * once.
 */
#include "simulators/cipsim/RawClient.h"

#include "platform/net/SocketIo.h"
#include "simulators/cipsim/Bytes.h"
#include "simulators/cipsim/Encapsulation.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kv::cipsim {

RawClient::RawClient(std::uint16_t port)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // Saved before close, which may overwrite errno.
        const int error = errno;
        if (fd_ >= 0)
            ::close(fd_);
        throw std::system_error(error, std::generic_category(), "connect");
    }
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Protocol version 1 and option flags 0, both 16 bits with the low byte first.
    const std::uint8_t version[] = {1, 0, 0, 0};
    auto reply = exchange(encodePacket({command::kRegisterSession}, version));
    // The destructor does not run when a constructor throws, so the socket is closed here.
    if (!reply || reply->size() < kHeaderSize) {
        ::close(fd_);
        throw std::system_error(EPROTO, std::generic_category(), "RegisterSession");
    }
    session_ = decodeHeader(std::span<const std::uint8_t, kHeaderSize>(reply->data(), kHeaderSize)).session;
}

RawClient::~RawClient()
{
    ::close(fd_);
}

std::optional<std::vector<std::uint8_t>> RawClient::exchange(std::span<const std::uint8_t> packet)
{
    // A stream socket may accept part of the packet, hence the loop. MSG_NOSIGNAL turns a closed
    // peer into an error return instead of a SIGPIPE that would end the process.
    for (std::size_t done = 0; done < packet.size();) {
        const ssize_t n = ::send(fd_, packet.data() + done, packet.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return std::nullopt;
        done += static_cast<std::size_t>(n);
    }
    // The header comes first because its length field tells how many data bytes follow; reading
    // more would block.
    std::vector<std::uint8_t> reply(kHeaderSize);
    if (!kv::net::readAll(fd_, reply.data(), kHeaderSize))
        return std::nullopt;
    const Header h = decodeHeader(std::span<const std::uint8_t, kHeaderSize>(reply.data(), kHeaderSize));
    reply.resize(kHeaderSize + h.length);
    if (!kv::net::readAll(fd_, reply.data() + kHeaderSize, h.length))
        return std::nullopt;
    return reply;
}

std::optional<std::vector<std::uint8_t>> RawClient::send(std::span<const std::uint8_t> route,
                                                         std::span<const std::uint8_t> request)
{
    std::vector<std::uint8_t> message(request.begin(), request.end());
    if (!route.empty()) {
        Writer wrapped;
        // An Unconnected Send (0x52) addressed to the Connection Manager, class 6 instance 1. Path
        // sizes count 16-bit words, so the four path bytes give 2.
        wrapped.u8(0x52).u8(2).u8(0x20).u8(0x06).u8(0x24).u8(0x01);
        wrapped.u8(0x0A).u8(0x05).u16(static_cast<std::uint16_t>(request.size())).bytes(request);
        // The size field holds the true length and the pad byte is extra: a 7-byte request is
        // announced as 7 and takes 8.
        if (request.size() % 2 != 0)
            wrapped.u8(0);
        // Rounded up to words: the route {1, 0} gives 1, three bytes give 2 with a pad.
        wrapped.u8(static_cast<std::uint8_t>((route.size() + 1) / 2)).u8(0).bytes(route);
        if (route.size() % 2 != 0)
            wrapped.u8(0);
        message = wrapped.take();
    }
    Header h;
    h.command = command::kSendRRData;
    h.session = session_;
    h.context = ++context_;
    auto packet = encodePacket(h, encodeCpf({{item::kNullAddress, {}}, {item::kUnconnectedData, message}}));
    auto reply = exchange(packet);
    if (!reply)
        return std::nullopt;
    const Header rh = decodeHeader(std::span<const std::uint8_t, kHeaderSize>(reply->data(), kHeaderSize));
    if (rh.status != 0 || rh.context != h.context)
        return std::nullopt;
    auto items = decodeCpf(std::span(*reply).subspan(kHeaderSize));
    // A good reply has two items, the address and then the data, which is why index 1 is returned.
    if (!items || items->size() != 2)
        return std::nullopt;
    return (*items)[1].data;
}

std::vector<std::uint8_t> makeRequest(std::uint8_t service, std::uint8_t classId, std::uint8_t instance,
                                      std::optional<std::uint8_t> attribute, std::span<const std::uint8_t> data)
{
    // The path is two words for class and instance and a third for the attribute: service 0x0E,
    // class 1, instance 1, attribute 4 becomes 0E 03 20 01 24 01 30 04.
    Writer out;
    out.u8(service).u8(attribute ? 3 : 2).u8(0x20).u8(classId).u8(0x24).u8(instance);
    if (attribute)
        out.u8(0x30).u8(*attribute);
    out.bytes(data);
    return out.take();
}

}  // namespace kv::cipsim
