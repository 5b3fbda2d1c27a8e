// Endpoint texts of the messaging transport: "ip:PORT" (this computer), "ip:HOST:PORT"
// and "unix:PATH" (a Unix-domain socket). A listening endpoint always binds the loopback
// address, whatever host its text names: the channel never faces other computers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sockaddr;

namespace kv::transport {

struct Endpoint {
    enum class Kind { Tcp, Unix };
    Kind kind = Kind::Tcp;
    std::string host;  // Tcp: the host to connect to ("127.0.0.1" when the text names none)
    std::uint16_t port = 0;
    std::string path;  // Unix: the socket file

    // The text form: "ip:HOST:PORT" or "unix:PATH".
    std::string text() const;
};

// Nullopt for a text of another form, a port that is not a decimal number up to 65535,
// an empty host or path, or a path too long for a socket address.
std::optional<Endpoint> parseEndpoint(std::string_view text);

// True for an IPv4 address in 127.0.0.0/8, IPv6 ::1 and IPv4-mapped loopback addresses,
// and every Unix-domain address.
bool isLoopbackPeer(const sockaddr* address);

}  // namespace kv::transport
