// This process talks to transport_peer, a server in a process of its own.
#include "platform/transport/Server.h"
#include "platform/testing/TempMachineRoot.h"
#include "PeerProcess.h"
#include "RecordingListener.h"

#include <gtest/gtest.h>

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <arpa/inet.h>

namespace {

using namespace kv::transport;
using kv::transport::testing::command;
using kv::transport::testing::Peer;
using kv::transport::testing::RecordingListener;

// Runs every test of the suite once over a Unix socket and once over TCP, each time with a newly
// started peer and one open channel to it.
class TwoProcesses : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        const std::string kind = GetParam();
        // Port 0 lets the system pick a free port, so the endpoint to connect to must be the one
        // the peer reports, not the one passed here.
        peer.emplace(kind == "unix" ? "unix:" + (root.path() / "peer.sock").string() : std::string("ip:0"));
        const std::string endpoint = peer->waitReady();
        ASSERT_FALSE(endpoint.empty());
        listener = std::make_shared<RecordingListener>();
        ASSERT_EQ(Channel::connect(endpoint, listener, channel), S_OK);
    }

    // Destruction runs in reverse order: the channel goes first, then the listener, then the peer,
    // whose destructor waits for the process to end, and `root` last.
    kv::testing::TempMachineRoot root;
    std::optional<Peer> peer;
    std::shared_ptr<RecordingListener> listener;
    std::shared_ptr<Channel> channel;
};

TEST_P(TwoProcesses, RequestAndReply)
{
    Message reply;
    // The body holds a zero byte, so a reply cut short at it, as a C string would be, fails the
    // comparison below.
    ASSERT_EQ(channel->request(command("echo", {0, 1, 2}), reply), S_OK);
    EXPECT_EQ(reply.property("echoed"), "1");
    EXPECT_EQ(reply.body(), (std::vector<std::uint8_t>{0, 1, 2}));
}

TEST_P(TwoProcesses, ServerPushesOnTheSameConnection)
{
    // A one-way message has no reply to wait for; what the peer sends back reaches the listener
    // instead.
    ASSERT_EQ(channel->send(command("push", {9})), S_OK);
    ASSERT_TRUE(listener->waitForMessages(1));
    EXPECT_EQ(listener->messages()[0].property("pushed"), "1");
    EXPECT_EQ(listener->messages()[0].body(), std::vector<std::uint8_t>{9});
}

TEST_P(TwoProcesses, ChannelClosedWhenThePeerExits)
{
    // The request blocks until it is answered or fails, so it needs a thread of its own while this
    // one makes the peer exit.
    std::thread waiter([&] {
        Message reply;
        EXPECT_EQ(channel->request(command("silent"), reply), kErrorClosed);
    });
    ASSERT_EQ(channel->send(command("exit")), S_OK);
    // A raw wait status of 0 means a normal exit with code 0; death by a signal would give another
    // value. waitExit also clears the pid, so the peer's destructor does not wait for it again.
    EXPECT_EQ(peer->waitExit(), 0);
    EXPECT_TRUE(listener->waitForClosed());
    waiter.join();
    EXPECT_FALSE(channel->isOpen());
    EXPECT_EQ(listener->closedCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Transport, TwoProcesses, ::testing::Values("unix", "tcp"));

// No time-out is passed, so the default applies. The elapsed time is checked only from below: a
// slow machine may take longer, but failing early is an error.
TEST(TwoProcessTimeout, AnUnansweredRequestFailsAfterTenSeconds)
{
    kv::testing::TempMachineRoot root;
    Peer peer("unix:" + (root.path() / "peer.sock").string());
    const std::string endpoint = peer.waitReady();
    std::shared_ptr<Channel> channel;
    ASSERT_EQ(Channel::connect(endpoint, std::make_shared<RecordingListener>(), channel), S_OK);
    const auto start = std::chrono::steady_clock::now();
    Message reply;
    EXPECT_EQ(channel->request(command("silent"), reply), kErrorTimeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, kDefaultTimeout);
    EXPECT_EQ(channel->request(command("echo"), reply), S_OK);  // the channel stays usable
}

// A connection to another address of this computer never reaches the listener.
TEST(TwoProcessLoopback, OtherAddressesOfThisComputerAreNotListenedOn)
{
    std::string other;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        for (ifaddrs* a = list; a && other.empty(); a = a->ifa_next) {
            // An interface may be listed without an address, so the pointer is tested before the
            // family is read.
            if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET)
                continue;
            char text[INET_ADDRSTRLEN];
            const auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
            if ((ntohl(in->sin_addr.s_addr) >> 24) != 127 && inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
                other = text;
        }
        ::freeifaddrs(list);
    }
    if (other.empty())
        GTEST_SKIP() << "this computer has no address but loopback";
    kv::testing::TempMachineRoot root;
    Peer peer("ip:" + other + ":0");
    const std::string endpoint = peer.waitReady();
    // The peer was asked for the other address, yet must report that it listens on loopback.
    ASSERT_TRUE(endpoint.starts_with("ip:127.0.0.1:")) << endpoint;
    const std::string port = endpoint.substr(endpoint.rfind(':') + 1);
    std::shared_ptr<Channel> channel;
    // Uses the port the peer really listens on, so a refusal shows that the address, not a wrong
    // port, keeps the connection out.
    EXPECT_EQ(Channel::connect("ip:" + other + ":" + port, std::make_shared<RecordingListener>(), channel),
              kErrorRefused);
}

}  // namespace
