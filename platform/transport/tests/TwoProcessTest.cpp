// This process talks to transport_peer, a server in a process of its own.
#include "platform/transport/Server.h"
#include "platform/testing/TempMachineRoot.h"
#include "RecordingListener.h"

#include <gtest/gtest.h>

#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

extern char** environ;

namespace {

using namespace kv::transport;
using kv::transport::testing::RecordingListener;

// transport_peer listening on `endpoint`; its stdin is a pipe that ends it when closed.
class Peer {
public:
    explicit Peer(const std::string& endpoint)
    {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string program = (kv::testing::buildBinFolder() / "transport_peer").string();
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(endpoint.c_str()), nullptr};
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }
    ~Peer()
    {
        ::close(stdin_);
        ::close(stdout_);
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
    }

    // The endpoint the peer reports once it listens; empty when it does not start.
    std::string waitReady()
    {
        std::string line;
        char c;
        pollfd p{stdout_, POLLIN, 0};
        while (::poll(&p, 1, 20000) == 1 && ::read(stdout_, &c, 1) == 1 && c != '\n')
            line += c;
        return line.starts_with("ready ") ? line.substr(6) : std::string();
    }
    // Waits until the process has ended; its exit status.
    int waitExit()
    {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
};

Message command(const char* cmd, std::vector<std::uint8_t> body = {})
{
    Message m;
    m.setProperty("cmd", cmd);
    m.body() = std::move(body);
    return m;
}

class TwoProcesses : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        const std::string kind = GetParam();
        peer.emplace(kind == "unix" ? "unix:" + (root.path() / "peer.sock").string() : std::string("ip:0"));
        const std::string endpoint = peer->waitReady();
        ASSERT_FALSE(endpoint.empty());
        listener = std::make_shared<RecordingListener>();
        ASSERT_EQ(Channel::connect(endpoint, listener, channel), S_OK);
    }

    kv::testing::TempMachineRoot root;
    std::optional<Peer> peer;
    std::shared_ptr<RecordingListener> listener;
    std::shared_ptr<Channel> channel;
};

TEST_P(TwoProcesses, RequestAndReply)
{
    Message reply;
    ASSERT_EQ(channel->request(command("echo", {0, 1, 2}), reply), S_OK);
    EXPECT_EQ(reply.property("echoed"), "1");
    EXPECT_EQ(reply.body(), (std::vector<std::uint8_t>{0, 1, 2}));
}

TEST_P(TwoProcesses, ServerPushesOnTheSameConnection)
{
    ASSERT_EQ(channel->send(command("push", {9})), S_OK);
    ASSERT_TRUE(listener->waitForMessages(1));
    EXPECT_EQ(listener->messages()[0].property("pushed"), "1");
    EXPECT_EQ(listener->messages()[0].body(), std::vector<std::uint8_t>{9});
}

TEST_P(TwoProcesses, ChannelClosedWhenThePeerExits)
{
    std::thread waiter([&] {
        Message reply;
        EXPECT_EQ(channel->request(command("silent"), reply), kErrorClosed);
    });
    ASSERT_EQ(channel->send(command("exit")), S_OK);
    EXPECT_EQ(peer->waitExit(), 0);
    EXPECT_TRUE(listener->waitForClosed());
    waiter.join();
    EXPECT_FALSE(channel->isOpen());
    EXPECT_EQ(listener->closedCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Transport, TwoProcesses, ::testing::Values("unix", "tcp"));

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
    ASSERT_TRUE(endpoint.starts_with("ip:127.0.0.1:")) << endpoint;
    const std::string port = endpoint.substr(endpoint.rfind(':') + 1);
    std::shared_ptr<Channel> channel;
    EXPECT_EQ(Channel::connect("ip:" + other + ":" + port, std::make_shared<RecordingListener>(), channel),
              kErrorRefused);
}

}  // namespace
