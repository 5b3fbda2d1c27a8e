/*
 * Runs tables of texts through parseEndpoint and of addresses through isLoopbackPeer. The accepted
 * texts are compared field by field, the refused ones must give no endpoint at all, and path
 * lengths are tried on both sides of the limit.
 */
#include "platform/transport/Endpoint.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>

namespace {

using kv::transport::Endpoint;
using kv::transport::parseEndpoint;

// Fields that do not apply to a kind are expected empty: no path for Tcp, no host and port 0 for
// Unix.
struct EndpointCase {
    const char* text;
    Endpoint::Kind kind;
    const char* host;
    int port;
    const char* path;
};

TEST(Endpoint, ParsesTheTransportTexts)
{
    const EndpointCase cases[] = {
        {"ip:60093", Endpoint::Kind::Tcp, "127.0.0.1", 60093, ""},
        {"ip:127.0.0.1:60093", Endpoint::Kind::Tcp, "127.0.0.1", 60093, ""},
        {"ip:localhost:1", Endpoint::Kind::Tcp, "localhost", 1, ""},
        {"ip:0", Endpoint::Kind::Tcp, "127.0.0.1", 0, ""},
        {"ip:65535", Endpoint::Kind::Tcp, "127.0.0.1", 65535, ""},
        {"unix:/tmp/x.sock", Endpoint::Kind::Unix, "", 0, "/tmp/x.sock"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto e = parseEndpoint(c.text);
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->kind, c.kind);
        EXPECT_EQ(e->host, c.host);
        EXPECT_EQ(e->port, c.port);
        EXPECT_EQ(e->path, c.path);
    }
}

TEST(Endpoint, RefusesOtherTexts)
{
    // 65536 is one past the largest port. Signs are refused too, although common number parsers
    // accept them.
    for (const char* text : {"ip:65536", "ip:", "ip::80", "ip:host:", "ip:60093x", "ip:-1", "ip:+80", "tcp:80",
                             "60093", "unix:", ""})
        EXPECT_FALSE(parseEndpoint(text)) << text;
}

TEST(Endpoint, RefusesAUnixPathTooLongForASocketAddress)
{
    // A path of the full array size leaves no room for the ending zero; one character less just
    // fits.
    EXPECT_FALSE(parseEndpoint("unix:" + std::string(sizeof(sockaddr_un::sun_path), 'a')));
    EXPECT_TRUE(parseEndpoint("unix:" + std::string(sizeof(sockaddr_un::sun_path) - 1, 'a')));
}

TEST(Endpoint, LoopbackPeersAreOnlyThoseOfThisComputer)
{
    struct Case {
        const char* address;
        bool loopback;
    } cases[] = {
        {"127.0.0.1", true}, {"127.255.0.9", true}, {"::1", true}, {"::ffff:127.0.0.1", true},
        {"10.0.0.1", false}, {"0.0.0.0", false},  {"::", false},   {"::ffff:10.0.0.1", false},
        {"192.168.1.127", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        sockaddr_storage storage{};
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        // inet_pton returns 0 for text that is not IPv4, so the address is then read as IPv6, and
        // the family is set to match.
        if (inet_pton(AF_INET, c.address, &in->sin_addr) == 1)
            in->sin_family = AF_INET;
        else {
            ASSERT_EQ(inet_pton(AF_INET6, c.address, &in6->sin6_addr), 1);
            in6->sin6_family = AF_INET6;
        }
        EXPECT_EQ(kv::transport::isLoopbackPeer(reinterpret_cast<sockaddr*>(&storage)), c.loopback);
    }
}

}  // namespace
