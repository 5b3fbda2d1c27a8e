// Client processes and the service host: the first log starts the host on demand, three
// clients starting at once start exactly one, and every item of several clients arrives
// exactly once. KV_DIAG_ITEMS sets the items per client (the slow run uses 250000).
#include "Diagnostics/core/DiagnosticMessage.h"
#include "Diagnostics/mux/tests/MuxFixture.h"
#include "platform/transport/Channel.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <map>
#include <set>

namespace kv::diagnostics::testing {
namespace {

class EndToEnd : public HostFixture {
protected:
    EndToEnd() { addAdaptor("A", CLSID_TestAdaptorA); }
};

TEST_F(EndToEnd, FirstLogStartsTheHostAndTheItemArrives)
{
    kv::service::State state;
    ASSERT_EQ(kv::service::queryService("Wardhost", state), 0);
    ASSERT_EQ(state, kv::service::State::Stopped);
    ASSERT_EQ(waitExit(spawnClient("solo", 1, 100)), 0);
    ASSERT_EQ(kv::service::queryService("Wardhost", state), 0);
    EXPECT_EQ(state, kv::service::State::Running);
    const auto r = records("A");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0][0], "solo-0");  // the item whose send started the host
    EXPECT_EQ(r[1][0], "solo-sync-end");
}

TEST_F(EndToEnd, ThreeClientsStartingAtOnceStartOneHost)
{
    std::vector<pid_t> clients;
    for (int i = 0; i < 3; ++i)
        clients.push_back(spawnClient("c" + std::to_string(i), 5, 100));
    for (pid_t pid : clients)
        EXPECT_EQ(waitExit(pid), 0);
    EXPECT_EQ(hostStarts(), 1u);
    EXPECT_EQ(records("A").size(), 3u * 6u);
}

TEST_F(EndToEnd, EveryItemOfFourClientsArrivesOnce)
{
    const char* env = std::getenv("KV_DIAG_ITEMS");
    const long perClient = env ? std::strtol(env, nullptr, 10) : 2000;
    // A synchronous item after every 1000 keeps the queues below their default limit.
    std::vector<pid_t> clients;
    for (int i = 0; i < 4; ++i)
        clients.push_back(spawnClient("p" + std::to_string(i), perClient, 1000));
    for (pid_t pid : clients)
        ASSERT_EQ(waitExit(pid), 0);
    std::set<std::string> seen;
    std::size_t items = 0;
    std::map<std::string, std::vector<std::string>> byClient;
    for (const auto& r : records("A")) {
        byClient[r[0].substr(0, r[0].find('-'))].push_back(r[0]);
        if (r[0].find("-sync-") != std::string::npos)
            continue;
        ++items;
        EXPECT_TRUE(seen.insert(r[0]).second) << "twice: " << r[0];
    }
    EXPECT_EQ(items, static_cast<std::size_t>(4 * perClient));
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(4 * perClient));
    // Each client's items, the awaited ones among them, arrive in the order it logged them.
    for (int c = 0; c < 4; ++c) {
        const std::string tag = "p" + std::to_string(c);
        std::vector<std::string> expected;
        for (long i = 0, syncs = 0; i < perClient; ++i) {
            expected.push_back(tag + "-" + std::to_string(i));
            if ((i + 1) % 1000 == 0)
                expected.push_back(tag + "-sync-" + std::to_string(syncs++));
        }
        expected.push_back(tag + "-sync-end");
        EXPECT_EQ(byClient[tag], expected) << tag;
    }
}

class NoListener : public kv::transport::ChannelListener {
    void onMessage(const std::shared_ptr<kv::transport::Channel>&, const kv::transport::Message&) override {}
    void onChannelClosed(const std::shared_ptr<kv::transport::Channel>&) override {}
};

// The host asked for its adaptor list on a new connection, tried until it answers (each
// try waits for the answer or for the host to close the connection) or the safety time-out.
bool hostAnswers(const std::string& endpoint)
{
    using namespace std::chrono_literals;
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < giveUp) {
        std::shared_ptr<kv::transport::Channel> channel;
        kv::transport::Message request, reply;
        setIntProperty(request, kMsgTypeProperty, static_cast<std::int32_t>(MsgType::AdaptorList));
        if (kv::transport::Channel::connect(endpoint, std::make_shared<NoListener>(), channel) == S_OK &&
            channel->request(request, reply, 2s) == S_OK)
            return true;
    }
    return false;
}

TEST_F(EndToEnd, ItemsFlowAgainAfterTheHostRanOutOfDescriptors)
{
    std::ofstream(host_) << "#!/bin/sh\nulimit -n 64\nexec \"" << (kv::testing::buildBinFolder() / "Wardhost").string()
                         << "\" \"$@\"\n";
    ASSERT_EQ(waitExit(spawnClient("before", 1, 100)), 0);
    const std::string path = (root_.path() / "mux.sock").string();
    std::vector<int> excess;
    for (int i = 0; i < 150; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            excess.push_back(fd);
        else
            ::close(fd);
    }
    EXPECT_GT(excess.size(), 64u);
    for (int fd : excess)
        ::close(fd);
    ASSERT_TRUE(hostAnswers("unix:" + path)) << "the host serves no connection after the excess left";
    ASSERT_EQ(waitExit(spawnClient("after", 1, 100)), 0);
    bool arrived = false;
    for (const auto& r : records("A"))
        arrived = arrived || r[0] == "after-0";
    EXPECT_TRUE(arrived);
}

}  // namespace
}  // namespace kv::diagnostics::testing
