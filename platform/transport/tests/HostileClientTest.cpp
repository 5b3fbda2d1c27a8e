// The serving side against clients that misbehave: too many connections, frames that
// never complete or announce more than they send, descriptors or address space that run out.
#include "platform/transport/Frame.h"
#include "platform/transport/Server.h"
#include "platform/testing/TempMachineRoot.h"
#include "PeerProcess.h"
#include "RecordingListener.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace kv::transport;
using namespace std::chrono_literals;
using kv::transport::testing::closedByPeer;
using kv::transport::testing::command;
using kv::transport::testing::connectUnix;
using kv::transport::testing::Peer;
using kv::transport::testing::RecordingListener;

// The number travels as property "n", so the receiving end can tell which frame arrived and in
// which order.
std::vector<std::uint8_t> frameBytes(int n)
{
    Frame frame;
    frame.message.setProperty("n", std::to_string(n));
    return frame.encode();
}

// True only when a single send takes every byte; a partial send counts as failure. MSG_NOSIGNAL
// turns a write to a socket the server has closed into an error instead of a SIGPIPE that would
// end the test process.
bool writeAll(int fd, const std::vector<std::uint8_t>& bytes)
{
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// A field of /proc/PID/status in KiB ("VmRSS", "VmSize").
long statusKiB(pid_t pid, const std::string& field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    // A line such as "VmRSS:     5120 kB" gives 5120: stol skips the blanks after the colon and
    // stops at the unit.
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(field + ":"))
            return std::stol(line.substr(field.size() + 1));
    return -1;
}

// The CPU time the process has used, user and system.
std::chrono::milliseconds cpuTime(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name, field 2, stands in parentheses and may itself hold spaces or parentheses,
    // so splitting starts after the last ')'. The first field read is then number 3.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long long ticks = 0;
    // Fields 14 and 15 are the user and system time in clock ticks. At 100 ticks a second, 9 and 3
    // ticks add up to 12, which is 120 ms.
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14)
            ticks += std::stoll(field);
    return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

// CPU time the process uses in half a second: a measurement window, not a wait for an event.
std::chrono::milliseconds cpuOverHalfASecond(pid_t pid)
{
    const auto before = cpuTime(pid);
    std::this_thread::sleep_for(500ms);
    return cpuTime(pid) - before;
}

// Sets the soft and the hard limit of another running process. A failed assertion is recorded but
// returns only from this helper, not from the test that called it.
void setLimit(pid_t pid, int resource, rlim_t value)
{
    const rlimit limit{value, value};
    ASSERT_EQ(::prlimit(pid, static_cast<__rlimit_resource>(resource), &limit, nullptr), 0);
}

// A request answered by the peer on a new channel, tried until it works (each try waits
// for its answer or for the peer to refuse) or the safety time-out passes.
bool echoesOnANewConnection(const std::string& endpoint)
{
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    // Each try uses a fresh channel, so one refused or dropped earlier cannot affect the next. A
    // reply with the wrong body returns false at once instead of being retried.
    while (std::chrono::steady_clock::now() < give_up) {
        std::shared_ptr<Channel> channel;
        Message reply;
        if (Channel::connect(endpoint, std::make_shared<RecordingListener>(), channel) == S_OK &&
            channel->request(command("echo", {7}), reply, 2s) == S_OK)
            return reply.body() == std::vector<std::uint8_t>{7};
    }
    return false;
}

// Runs the server inside the test process, so its listener can be examined directly, while the
// clients are raw sockets that send exactly the bytes a test gives them. The destructor closes
// those sockets before the server member is destroyed.
class ServerLimits : public ::testing::Test {
protected:
    // Each call makes a new listener, so message counts start from zero again when a test listens
    // more than once.
    void listen(Options options)
    {
        listener = std::make_shared<RecordingListener>();
        path = (root.path() / "mux.sock").string();
        ASSERT_EQ(Server::listen("unix:" + path, listener, server, options), S_OK);
    }
    ~ServerLimits() override
    {
        for (int fd : clients)
            ::close(fd);
    }
    int client()
    {
        clients.push_back(connectUnix(path));
        return clients.back();
    }

    kv::testing::TempMachineRoot root;
    std::shared_ptr<RecordingListener> listener;
    std::unique_ptr<Server> server;
    std::string path;
    std::vector<int> clients;
};

TEST_F(ServerLimits, ConnectionsPastACapAreClosedUnread)
{
    struct Row {
        const char* name;
        std::size_t total, perPeer;
    };
    // In each row one cap is 2 and the other 10, so the third connection can exceed only the cap
    // under test.
    for (const Row row : {Row{"in all", 2, 10}, Row{"from one process", 10, 2}}) {
        SCOPED_TRACE(row.name);
        listen({.maxConnections = row.total, .maxConnectionsPerPeer = row.perPeer});
        for (int n = 0; n < 2; ++n)
            ASSERT_TRUE(writeAll(client(), frameBytes(n)));
        // Both messages must be in before the third client connects; otherwise it could arrive
        // before the first two connections have been taken.
        ASSERT_TRUE(listener->waitForMessages(2));
        const int third = client();
        // The result is ignored because the server may already have closed the socket. What counts
        // is the close and that no third message is recorded.
        writeAll(third, frameBytes(2));
        EXPECT_TRUE(closedByPeer(third));
        EXPECT_EQ(listener->messages().size(), 2u);
        // The server goes and its clients are closed before the next row, which listens on the
        // same path and must start with no connections.
        server.reset();
        for (int fd : clients)
            ::close(fd);
        clients.clear();
    }
}

TEST_F(ServerLimits, AFrameNotWholeWithinItsTimeOutEndsTheConnection)
{
    listen({.frameTimeout = 200ms});
    const int fd = client();
    auto bytes = frameBytes(0);
    bytes.resize(bytes.size() - 1);  // one byte short, for ever
    ASSERT_TRUE(writeAll(fd, bytes));
    // This waits up to 20 s, so it shows that the connection is ended, not that it ends exactly
    // after 200 ms.
    EXPECT_TRUE(closedByPeer(fd));
    EXPECT_TRUE(listener->waitForClosed());
    EXPECT_TRUE(listener->messages().empty());
}

TEST_F(ServerLimits, FramesArriveWholeAndInOrderHoweverTheBytesAreCut)
{
    listen({});
    std::vector<std::uint8_t> stream;
    for (int n = 0; n < 50; ++n) {
        const auto bytes = frameBytes(n);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    // The listener keeps the messages of all three connections, so the total grows by 50 per piece
    // size. On the third pass it is 150, and the frames compared are at indexes 100 to 149.
    int sent = 0;
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, stream.size()}) {
        SCOPED_TRACE(piece);
        const int fd = client();
        for (std::size_t at = 0; at < stream.size(); at += piece)
            ASSERT_TRUE(writeAll(fd, {stream.begin() + static_cast<long>(at),
                                      stream.begin() + static_cast<long>(std::min(at + piece, stream.size()))}));
        sent += 50;
        ASSERT_TRUE(listener->waitForMessages(static_cast<std::size_t>(sent)));
        const auto messages = listener->messages();
        for (int n = 0; n < 50; ++n)
            EXPECT_EQ(messages[static_cast<std::size_t>(sent - 50 + n)].property("n"), std::to_string(n));
    }
}

// Runs the server in a process of its own, so that resource limits strike only the server and its
// CPU time and memory can be measured apart from the test's. Members are destroyed in reverse
// order, so the peer has ended before `root` goes.
class HostileClients : public ::testing::Test {
protected:
    void SetUp() override
    {
        peer.emplace("unix:" + (root.path() / "peer.sock").string());
        endpoint = peer->waitReady();
        ASSERT_FALSE(endpoint.empty());
    }
    ~HostileClients() override
    {
        for (int fd : clients)
            ::close(fd);
    }
    // `n` raw connections to the peer.
    void connectRaw(int n)
    {
        // Failed connects are left out, so the size of `clients` tells how many succeeded.
        // substr(5) drops the "unix:" prefix.
        for (int i = 0; i < n; ++i)
            if (const int fd = connectUnix(endpoint.substr(5)); fd >= 0)
                clients.push_back(fd);
    }
    void closeRaw()
    {
        for (int fd : clients)
            ::close(fd);
        clients.clear();
    }
    // With WNOHANG, waitpid gives 0 while the child still runs and its pid once it has ended.
    bool peerAlive() { return ::waitpid(peer->pid(), nullptr, WNOHANG) == 0; }

    kv::testing::TempMachineRoot root;
    std::optional<Peer> peer;
    std::string endpoint;
    std::vector<int> clients;
};

TEST_F(HostileClients, RunningOutOfDescriptorsNeitherSpinsNorStopsTheServer)
{
    // Lowered only once the peer is ready, so its start is not affected. The 150 connections are
    // well above the 64 descriptors it may hold.
    setLimit(peer->pid(), RLIMIT_NOFILE, 64);
    connectRaw(150);  // the backlog takes what the server cannot
    // A thread retrying accept without pause would use close to 500 ms of CPU in this window; the
    // bound of 100 ms leaves room for ordinary work.
    EXPECT_LT(cpuOverHalfASecond(peer->pid()), 100ms) << "spins while out of descriptors";
    closeRaw();
    EXPECT_TRUE(echoesOnANewConnection(endpoint)) << "no connection served after the excess left";
    EXPECT_LT(cpuOverHalfASecond(peer->pid()), 100ms) << "idle, yet busy";
    EXPECT_TRUE(peerAlive());
}

TEST_F(HostileClients, IdleConnectionsUnderAnAddressSpaceLimitAreServed)
{
    // Room for the connections' state, but not for a thread stack per connection.
    const long size = statusKiB(peer->pid(), "VmSize");
    // Also stops the test when the field could not be read, since -1 would make a meaningless
    // limit.
    ASSERT_GT(size, 0);
    // RLIMIT_AS is in bytes, the size in KiB. A process of 100000 KiB gets (100000 + 49152) * 1024
    // = 152731648 bytes, 48 MiB above what it already uses.
    setLimit(peer->pid(), RLIMIT_AS, static_cast<rlim_t>(size + 48 * 1024) * 1024);
    connectRaw(150);
    ASSERT_EQ(clients.size(), 150u);
    EXPECT_TRUE(echoesOnANewConnection(endpoint));
    EXPECT_TRUE(peerAlive());
}

TEST_F(HostileClients, TwoHundredAnnouncedLargeFramesPinLittleMemory)
{
    const long before = statusKiB(peer->pid(), "VmRSS");
    connectRaw(200);
    ASSERT_EQ(clients.size(), 200u);
    // The first four bytes, lowest first, are 0x00400000 = 4194304; the fifth is the only byte of
    // content ever sent.
    const std::vector<std::uint8_t> prefixAndOneByte{0x00, 0x00, 0x40, 0x00, 0x01};  // 4 MiB to follow
    for (int fd : clients)
        ASSERT_TRUE(writeAll(fd, prefixAndOneByte));
    // Served after the 200 were read.
    EXPECT_TRUE(echoesOnANewConnection(endpoint));
    const long grown = statusKiB(peer->pid(), "VmRSS") - before;
    // 50 MiB over 200 connections is 256 KiB each, whereas filling a buffer of the announced size
    // for each would take 800 MiB.
    EXPECT_LT(grown, 50 * 1024) << "KiB";
    std::cout << "resident memory grew by " << grown << " KiB for 200 announced 4 MiB frames\n";
}

}  // namespace
