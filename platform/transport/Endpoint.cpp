/*
 * Turns endpoint texts into a kind with host and port or path, and back, and tells whether a
 * socket address belongs to this computer. Parsing is strict: a bad part makes the whole text
 * invalid, so callers can use an accepted endpoint without checking its lengths again.
 */
#include "platform/transport/Endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <charconv>
#include <cstring>

namespace kv::transport {

namespace {

constexpr std::string_view kIp = "ip:";
constexpr std::string_view kUnix = "unix:";

std::optional<std::uint16_t> parsePort(std::string_view text)
{
    // Five digits at most keep the value below 100000, so it cannot overflow; the range check
    // below then refuses 70000.
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end must be reached, so "80x" fails.
    if (error != std::errc() || end != text.data() + text.size() || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::string Endpoint::text() const
{
    if (kind == Kind::Unix)
        return std::string(kUnix) + path;
    return std::string(kIp) + host + ":" + std::to_string(port);
}

std::optional<Endpoint> parseEndpoint(std::string_view text)
{
    Endpoint e;
    if (text.starts_with(kUnix)) {
        e.kind = Endpoint::Kind::Unix;
        e.path = std::string(text.substr(kUnix.size()));
        // One byte stays free for the terminator, and an embedded zero byte would cut the path
        // short.
        if (e.path.empty() || e.path.size() >= sizeof(sockaddr_un::sun_path) ||
            e.path.find('\0') != std::string::npos)
            return std::nullopt;
        return e;
    }
    if (!text.starts_with(kIp))
        return std::nullopt;
    text.remove_prefix(kIp.size());
    // Splitting at the last colon lets an IPv6 host keep its own: "ip:::1:80" gives "::1" and 80.
    // Without a colon, the whole rest is the port.
    const auto colon = text.rfind(':');
    const auto port = parsePort(colon == std::string_view::npos ? text : text.substr(colon + 1));
    if (!port)
        return std::nullopt;
    e.port = *port;
    e.host = colon == std::string_view::npos ? "127.0.0.1" : std::string(text.substr(0, colon));
    // Catches "ip::80", where a colon is present but no host.
    if (e.host.empty())
        return std::nullopt;
    return e;
}

bool isLoopbackPeer(const sockaddr* address)
{
    switch (address->sa_family) {
    case AF_UNIX:
        return true;
    case AF_INET: {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    case AF_INET6: {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr))
            return true;
        // A mapped address keeps its IPv4 octets in bytes 12 to 15.
        return IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && in6->sin6_addr.s6_addr[12] == 127;
    }
    default:
        return false;
    }
}

}  // namespace kv::transport
