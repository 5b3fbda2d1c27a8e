/*
 * Runs the BOOTP server against a socket that plays the module, and checks which requests it
 * answers, what the reply holds and which result it reports. The fixture works on loopback with
 * free ports: start() launches the server with a callback that stores the result, send() and
 * receive() exchange datagrams, and waitResult() waits for the callback. The last test replaces
 * loopback by two network namespaces, because a real broadcast needs a link between two hosts.
 */
#include "drivers/snmp/BootpServer.h"

#include "drivers/snmp/HostAddress.h"
#include "platform/testing/FreshProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kv::snmp {
namespace {

using Bytes = std::vector<std::uint8_t>;

const char kModule[] = "127.0.0.2";
// The same address as the text that start() passes by default; the two have to change together.
const std::array<std::uint8_t, 6> kMac{0x00, 0x1D, 0x9C, 0x12, 0x34, 0x56};

// Takes the address in network order and the port in host order. Port 0 lets the system choose
// one, which portOf() then reads back. The caller closes the descriptor.
int udpSocket(in_addr_t address, std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = address;
    local.sin_port = htons(port);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    return fd;
}

std::uint16_t portOf(int fd)
{
    sockaddr_in local{};
    socklen_t size = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
    return ntohs(local.sin_port);
}

// A request as RFC 951 lays it out: op, htype, hlen, hops, xid, ..., ciaddr, chaddr, vend.
Bytes request(std::size_t size, in_addr_t ciaddr, std::array<std::uint8_t, 6> mac = kMac)
{
    Bytes m(size, 0);
    if (size < 300)
        return m;
    m[0] = 1;
    m[1] = 1;
    m[2] = 6;
    // A transaction id without zero bytes, so that a reply which fails to carry it over is
    // noticed.
    m[4] = 0xCA, m[5] = 0xFE, m[6] = 0xBA, m[7] = 0xBE;
    std::memcpy(m.data() + 12, &ciaddr, 4);
    std::memcpy(m.data() + 28, mac.data(), 6);
    // Each byte from 44 on holds the low byte of its own index, so a comparison shows which parts
    // of the reply were kept and which were cleared.
    for (std::size_t i = 44; i < size; ++i)
        m[i] = static_cast<std::uint8_t>(i);
    return m;
}

class BootpServerTest : public ::testing::Test {
protected:
    BootpServerTest()
    {
        // The module's side on an address of its own, which also stands for the broadcast
        // address: a reply sent anywhere else does not reach it.
        client = udpSocket(inet_addr(kModule), 0);
        // Binding port 0 and reading the port back finds a free one. The probe has to be closed
        // before start(), or the server would find the port taken, as the Failures test arranges
        // on purpose.
        const int probe = udpSocket(htonl(INADDR_LOOPBACK), 0);
        serverPort = portOf(probe);
        ::close(probe);
        settings.bindAddress.s_addr = htonl(INADDR_LOOPBACK);
        settings.serverPort = serverPort;
        settings.clientPort = portOf(client);
        ::inet_aton(kModule, &settings.broadcast);
    }
    ~BootpServerTest() override { ::close(client); }

    void start(std::string_view target = "127.0.0.1", std::string_view mac = "001d9C123456")
    {
        // The callback stores the result under the lock, so it may come from another thread and
        // also before waitResult() is called.
        server.StartBootpServer(
            [this](int r) {
                std::lock_guard lock(mutex);
                result = r;
                done.notify_all();
            },
            target, mac, settings);
    }
    std::optional<int> waitResult()
    {
        std::unique_lock lock(mutex);
        // The predicate is checked before sleeping, so a result that is already there returns at
        // once. After ten seconds the result is returned empty, and the test fails instead of
        // hanging.
        done.wait_for(lock, std::chrono::seconds(10), [&] { return result.has_value(); });
        return result;
    }
    // Sends from the client socket, so the server sees the module's address and port as the
    // source.
    void send(const Bytes& m)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(serverPort);
        ::sendto(client, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // Returns an empty message on time-out or error. The buffer is larger than the 300 bytes of a
    // reply, so a longer reply would show in its size.
    Bytes receive(int timeoutMs)
    {
        pollfd p{client, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1)
            return {};
        Bytes m(1024);
        const ssize_t n = ::recv(client, m.data(), m.size(), 0);
        m.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return m;
    }

    int client = -1;
    std::uint16_t serverPort = 0;
    BootpSettings settings;
    BootpServer server;
    std::mutex mutex;
    std::condition_variable done;
    std::optional<int> result;
};

TEST_F(BootpServerTest, AnswersOnlyItsModule)
{
    start();
    const in_addr_t loopback = inet_addr(kModule);
    struct Row {
        const char* what;
        Bytes message;
    };
    Bytes wrongOp = request(300, loopback);
    wrongOp[0] = 2;
    Bytes wrongHlen = request(300, loopback);
    wrongHlen[2] = 8;
    const Row ignored[] = {
        {"299 bytes", request(299, loopback)},
        {"301 bytes", request(301, loopback)},
        {"1000 bytes", request(1000, loopback)},
        {"another hardware address", request(300, loopback, {0x00, 0x1D, 0x9C, 0x12, 0x34, 0x57})},
        {"a reply", wrongOp},
        {"hlen 8", wrongHlen},
    };
    for (const Row& row : ignored)
        send(row.message);
    // The answer to the good request is the first datagram to arrive: nothing before it
    // was answered.
    const Bytes good = request(300, loopback);
    send(good);
    const Bytes reply = receive(10000);
    ASSERT_EQ(reply.size(), 300u);
    EXPECT_EQ(waitResult(), kBootpAnswered);

    // The reply is the request with four changes: the operation becomes 2, the address given to
    // the module goes to offset 16, the server's own to offset 20, and the bytes from 240 on are
    // cleared. Transaction id and hardware address come back as sent.
    Bytes expected = good;
    expected[0] = 2;
    const in_addr_t target = htonl(INADDR_LOOPBACK);
    std::memcpy(expected.data() + 16, &target, 4);
    const in_addr server = *SourceAddressToward(in_addr{target});
    std::memcpy(expected.data() + 20, &server, 4);
    // Clears 60 bytes, 240 to 299; bytes 236 to 239 keep the request's pattern.
    std::fill(expected.begin() + 240, expected.end(), 0);
    EXPECT_EQ(reply, expected);
    EXPECT_EQ(reply[236], 236) << "the first four vend bytes stay";
}

// With no client address in the request, the reply goes to settings.broadcast, which the fixture
// has set to the client's own address.
TEST_F(BootpServerTest, ZeroClientAddressGoesToTheBroadcastAddress)
{
    start();
    send(request(300, 0));
    const Bytes reply = receive(10000);
    ASSERT_EQ(reply.size(), 300u);
    EXPECT_EQ(reply[0], 2);
    EXPECT_EQ(waitResult(), kBootpAnswered);
}

TEST_F(BootpServerTest, Failures)
{
    start("no-such-host.invalid");
    EXPECT_EQ(waitResult(), kBootpNoAddress);
    // Without the reset the next waitResult() would return the earlier result at once. The same
    // server object is started again each time, so a failed start must leave it ready for another.
    result.reset();
    start("127.0.0.1", "001D9C12345");
    EXPECT_EQ(waitResult(), kBootpNoAddress) << "eleven digits";
    result.reset();
    start("127.0.0.1", "001D9C12345G");
    EXPECT_EQ(waitResult(), kBootpNoAddress) << "not hexadecimal";
    result.reset();

    // Holds the server's port, so that the addresses are valid and only the bind can fail.
    const int taken = udpSocket(htonl(INADDR_LOOPBACK), serverPort);
    start();
    EXPECT_EQ(waitResult(), kBootpSocketFailed);
    ::close(taken);
}

TEST_F(BootpServerTest, StoppedServerCallsNothing)
{
    // No request is sent before the stop, so the empty result shows that stopping is not reported
    // through the callback.
    start();
    server.StopBootpServer();
    EXPECT_FALSE(result.has_value());
    send(request(300, htonl(INADDR_LOOPBACK)));
    EXPECT_TRUE(receive(200).empty());
}

// The broadcast for real: the module (10.77.0.2) in a network namespace of its own, linked
// by a veth pair to this computer (10.77.0.1, in a second new namespace). The reply to
// ciaddr 0 goes to 255.255.255.255 and names this computer's address toward the module.
// Needs root and iproute2.
TEST(BootpBroadcastTest, ReplyIsBroadcastOnTheModulesLink)
{
    if (::geteuid() != 0 || ::access("/usr/sbin/ip", X_OK) != 0)
        GTEST_SKIP() << "needs root and iproute2 for network namespaces";
    // unshare() and setns() change the network namespace of the calling thread, so the body runs
    // only where this returns true. Threads started later inherit the namespace.
    if (!kv::testing::inFreshProcess())
        return;
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0);
    // The process id keeps the names of parallel runs apart.
    const std::string module = "kvbootp" + std::to_string(::getpid());
    const std::string commands[] = {
        "ip netns add " + module,
        "ip link set lo up",
        "ip link add v0 type veth peer name v1 netns " + module,
        "ip addr add 10.77.0.1/24 dev v0",
        "ip link set v0 up",
        "ip route add default dev v0",
        "ip -n " + module + " addr add 10.77.0.2/24 dev v1",
        "ip -n " + module + " link set v1 up",
    };
    // A named namespace outlives the process. The destructor removes it also when an ASSERT leaves
    // the test early, which is why the object exists before the first command runs.
    struct Remove {
        std::string name;
        ~Remove() { std::system(("ip netns del " + name).c_str()); }
    } remove{module};
    for (const std::string& command : commands)
        ASSERT_EQ(std::system(command.c_str()), 0) << command;

    // The module's socket lives in the module's namespace.
    const int here = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int there = ::open(("/run/netns/" + module).c_str(), O_RDONLY | O_CLOEXEC);
    // A socket stays in the namespace where it was created, so the thread enters the module's only
    // for that and returns before the server starts.
    ASSERT_EQ(::setns(there, CLONE_NEWNET), 0);
    const int client = udpSocket(htonl(INADDR_ANY), 0);
    ASSERT_EQ(::setns(here, CLONE_NEWNET), 0);
    ::close(here);
    ::close(there);
    // Makes recvmsg() deliver the destination address of each datagram, which tells a broadcast
    // from a reply sent to one address.
    const int on = 1;
    ::setsockopt(client, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    BootpSettings settings;
    const int probe = udpSocket(htonl(INADDR_ANY), 0);
    settings.serverPort = portOf(probe);
    ::close(probe);
    settings.clientPort = portOf(client);
    BootpServer server;
    std::optional<int> result;
    server.StartBootpServer([&](int r) { result = r; }, "10.77.0.2", "001D9C123456", settings);
    ASSERT_FALSE(result.has_value()) << *result;

    const Bytes m = request(300, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // The request itself is sent to one address; only the reply is expected as a broadcast.
    to.sin_addr.s_addr = inet_addr("10.77.0.1");
    to.sin_port = htons(settings.serverPort);
    ::sendto(client, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);

    pollfd p{client, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    Bytes reply(1024);
    iovec io{reply.data(), reply.size()};
    // The CMSG macros read cmsghdr structures in this buffer, so it needs their alignment.
    alignas(cmsghdr) char control[256];
    msghdr header{};
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ASSERT_EQ(::recvmsg(client, &header, 0), 300);
    in_addr destination{};
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
            destination = reinterpret_cast<const in_pktinfo*>(CMSG_DATA(c))->ipi_addr;
    EXPECT_EQ(destination.s_addr, htonl(INADDR_BROADCAST));
    in_addr yiaddr{}, siaddr{};
    std::memcpy(&yiaddr, reply.data() + 16, 4);
    std::memcpy(&siaddr, reply.data() + 20, 4);
    EXPECT_EQ(yiaddr.s_addr, inet_addr("10.77.0.2"));
    EXPECT_EQ(siaddr.s_addr, inet_addr("10.77.0.1"));
    // The callback refers to the local result, so the server is stopped while that still exists.
    server.StopBootpServer();
    ::close(client);
}

}  // namespace
}  // namespace kv::snmp
