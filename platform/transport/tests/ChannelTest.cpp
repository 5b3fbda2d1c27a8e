// One process, both ends: correlation, time-outs, the frame limit and closing.
#include "platform/transport/Server.h"
#include "platform/testing/TempMachineRoot.h"
#include "RecordingListener.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <thread>

namespace {

using namespace kv::transport;
using kv::transport::testing::RecordingListener;

Message withProperty(const char* name, const std::string& value)
{
    Message m;
    m.setProperty(name, value);
    return m;
}

// Holds both ends of one connection over a Unix socket. Members are destroyed in reverse order:
// the client goes first, then the server, which unlinks its socket file, then the listeners, and
// root last, so the server is gone before the directory object it lives under.
class ChannelTest : public ::testing::Test {
protected:
    // The same options go to both ends, so a small frame limit binds the client that sends as well
    // as the server that reads. Called by each test itself, because the options differ.
    void listen(Options options = {})
    {
        serverSide = std::make_shared<RecordingListener>();
        const std::string endpoint = "unix:" + (root.path() / "mux.sock").string();
        ASSERT_EQ(Server::listen(endpoint, serverSide, server, options), S_OK);
        clientSide = std::make_shared<RecordingListener>();
        ASSERT_EQ(Channel::connect(server->endpoint(), clientSide, client, options), S_OK);
    }

    kv::testing::TempMachineRoot root;
    std::shared_ptr<RecordingListener> serverSide;
    std::shared_ptr<RecordingListener> clientSide;
    std::unique_ptr<Server> server;
    std::shared_ptr<Channel> client;
};

TEST_F(ChannelTest, RepliesFindTheirRequestsWithoutAnyPropertyOfTheCaller)
{
    listen();
    // The reply carries nothing of the request: only the transport can match it.
    serverSide->onEach = [](const std::shared_ptr<Channel>& channel, const Message& m) {
        Message reply;
        reply.body() = m.body();
        channel->reply(m, reply);
    };
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so no lock is needed, and the vector is read after
    // the joins.
    std::vector<int> mismatches(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (std::uint8_t i = 0; i < 50; ++i) {
                Message m;
                // The pair (t, i) is different for each of the 8 * 50 = 400 requests, so a reply
                // handed to the wrong request shows up as a body that does not match.
                m.body() = {static_cast<std::uint8_t>(t), i};
                Message reply;
                if (client->request(m, reply) != S_OK || reply.body() != m.body())
                    ++mismatches[t];
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

TEST_F(ChannelTest, OneWayMessagesGoBothWaysInOrder)
{
    listen();
    // Sends the number back under another name as a message of its own, not as a reply, so it
    // reaches the client's listener. Comparing by index then checks both directions at once: a
    // swap on either way would put a wrong number at some i.
    serverSide->onEach = [](const std::shared_ptr<Channel>& channel, const Message& m) {
        channel->send(withProperty("pushed", m.property("n").value_or("")));
    };
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(client->send(withProperty("n", std::to_string(i))), S_OK);
    ASSERT_TRUE(clientSide->waitForMessages(20));
    const auto pushed = clientSide->messages();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(pushed[i].property("pushed"), std::to_string(i));
}

// Takes the leading messages marked "fast" on the reading thread, the others go the usual way.
class TakingListener : public RecordingListener {
public:
    // Returns how many messages from the front were handled here, and stops at the first one
    // without the mark. For fast, slow, fast it returns 1: the last one stays behind the slow one,
    // since taking it would overtake. Calling onMessage records the taken ones in the same list as
    // the dispatched ones.
    std::size_t takeAtOnce(const std::shared_ptr<Channel>& channel, std::span<Message> messages) override
    {
        std::size_t n = 0;
        for (; n < messages.size() && messages[n].property("fast"); ++n)
            onMessage(channel, messages[n]);
        taken += n;
        return n;
    }
    std::atomic<std::size_t> taken{0};
};

// Message 0 blocks its handler while 1 to 4 are sent behind it; after the release, further fast
// messages follow until one has been taken at once. The recorded numbers must then run from 0
// without a gap, whichever way each message went.
TEST_F(ChannelTest, MessagesTakenAtOnceKeepTheirPlaceBehindThoseOfADispatchThread)
{
    auto taking = std::make_shared<TakingListener>();
    ASSERT_EQ(Server::listen("unix:" + (root.path() / "take.sock").string(), taking, server), S_OK);
    ASSERT_EQ(Channel::connect(server->endpoint(), std::make_shared<RecordingListener>(), client), S_OK);
    std::mutex mutex;
    std::condition_variable cv;
    bool holding = false, released = false;
    taking->onEach = [&](const std::shared_ptr<Channel>&, const Message& m) {
        if (!m.property("hold"))
            return;
        std::unique_lock lock(mutex);
        holding = true;
        cv.notify_all();
        // Waiting gives up the mutex, so the test thread can see holding and set released. The
        // limit keeps a failed test from blocking this handler for good.
        cv.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
    };
    auto message = [](int n, const char* kind) { return withProperty(kind, std::to_string(n)); };
    // Sent alone and awaited, so that the handler is surely inside its wait before the other
    // messages go out.
    ASSERT_EQ(client->send(message(0, "hold")), S_OK);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return holding; }));
    }
    // The connection's dispatch thread is busy: these must wait behind it, fast or not
    // (a fast one taken at once would be recorded before 0, which is recorded on release).
    for (const auto& [n, kind] : {std::pair{1, "fast"}, {2, "slow"}, {3, "fast"}, {4, "slow"}})
        ASSERT_EQ(client->send(message(n, kind)), S_OK);
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    cv.notify_all();
    ASSERT_TRUE(taking->waitForMessages(5));
    // Once the dispatch thread has ended its turn the connection is idle and a fast message
    // is taken at once; the turn may still be ending as the first of them arrives.
    int sent = 5;
    // Each round waits until its own message is recorded before the next is sent: with sent at 5
    // it waits for 6 messages. So at most one message is under way and the connection gets a
    // chance to become idle. The cap ends the loop if nothing is ever taken at once.
    for (; taking->taken.load() == 0 && sent < 1000; ++sent) {
        ASSERT_EQ(client->send(message(sent, "fast")), S_OK);
        ASSERT_TRUE(taking->waitForMessages(static_cast<std::size_t>(sent) + 1));
    }
    EXPECT_GE(taking->taken.load(), 1u);
    std::vector<std::string> order, expected;
    // Each message carries exactly one of the three names, so it adds one number to the list, in
    // the order of recording.
    for (const auto& m : taking->messages())
        for (const char* kind : {"hold", "fast", "slow"})
            if (auto n = m.property(kind))
                order.push_back(*n);
    for (int n = 0; n < sent; ++n)
        expected.push_back(std::to_string(n));
    EXPECT_EQ(order, expected);
}

// Clients sending at once, over one reading thread or several: every message arrives once
// and each connection's arrive in its order, whether taken at once or by a dispatch thread.
TEST(Server, EachConnectionKeepsItsOrderWhicheverThreadReadsIt)
{
    kv::testing::TempMachineRoot root;
    constexpr int kClients = 6, kEach = 300;
    // The server is local to the round, so its socket file is removed before the next round binds
    // the same path.
    for (unsigned readThreads : {1u, 3u}) {
        SCOPED_TRACE(readThreads);
        auto taking = std::make_shared<TakingListener>();
        std::unique_ptr<Server> server;
        Options options;
        options.readThreads = readThreads;
        ASSERT_EQ(Server::listen("unix:" + (root.path() / "order.sock").string(), taking, server, options), S_OK);
        std::vector<std::thread> senders;
        std::atomic<int> failed{0};
        for (int c = 0; c < kClients; ++c)
            senders.emplace_back([&, c] {
                std::shared_ptr<Channel> channel;
                if (Channel::connect(server->endpoint(), std::make_shared<RecordingListener>(), channel) != S_OK) {
                    // An ASSERT in this thread would leave only the lambda, not the test, so
                    // failures are counted and checked after the join.
                    ++failed;
                    return;
                }
                for (int n = 0; n < kEach; ++n) {
                    // Multiples of 3 are slow, the others fast: slow, fast, fast, slow and so on.
                    // The connection thus keeps changing between the two ways of delivery, which
                    // is where an order could break.
                    Message m = withProperty(n % 3 ? "fast" : "slow", std::to_string(n));
                    m.setProperty("client", std::to_string(c));
                    failed += channel->send(m) != S_OK;
                }
            });
        for (auto& t : senders)
            t.join();
        ASSERT_EQ(failed.load(), 0);
        // 6 clients with 300 messages each make 1800. The senders have let go of their channels by
        // now, so messages still under way must outlive that.
        ASSERT_TRUE(taking->waitForMessages(kClients * kEach));
        std::vector<std::vector<int>> perClient(kClients);
        for (const auto& m : taking->messages()) {
            const auto n = m.property("fast") ? m.property("fast") : m.property("slow");
            // Sorted by client because order is promised within a connection, not between
            // connections. Comparing whole lists also catches a message that is lost or delivered
            // twice.
            perClient.at(std::stoul(m.property("client").value())).push_back(std::stoi(n.value()));
        }
        std::vector<int> expected(kEach);
        for (int n = 0; n < kEach; ++n)
            expected[static_cast<std::size_t>(n)] = n;
        for (const auto& got : perClient)
            EXPECT_EQ(got, expected);
    }
}

TEST_F(ChannelTest, ARequestTimesOutAndItsLateReplyIsDropped)
{
    listen();
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<Message> held;
    std::shared_ptr<Channel> heldChannel;
    serverSide->onEach = [&](const std::shared_ptr<Channel>& channel, const Message& m) {
        if (m.property("cmd") == "hold") {
            std::lock_guard lock(mutex);
            // Copied, because the answer is sent from the test thread after this handler has
            // returned and its reference may be gone.
            held = m;
            heldChannel = channel;
            cv.notify_all();
        } else {
            channel->reply(m, withProperty("answer", "fresh"));
        }
    };
    Message reply;
    EXPECT_EQ(client->request(withProperty("cmd", "hold"), reply, std::chrono::milliseconds(50)), kErrorTimeout);
    {
        // The request may time out before the server's handler has even run, so the test waits for
        // the message to be there before answering it.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return held.has_value(); }));
    }
    // The server side cannot know that the requester gave up, so sending succeeds. This reply goes
    // out before the one to the next request on the same connection; if it were matched to that
    // request, the answer would read "late".
    ASSERT_EQ(heldChannel->reply(*held, withProperty("answer", "late")), S_OK);
    ASSERT_EQ(client->request(withProperty("cmd", "now"), reply), S_OK);
    EXPECT_EQ(reply.property("answer"), "fresh");
    EXPECT_EQ(clientSide->messages().size(), 0u);  // the late reply went nowhere
}

TEST_F(ChannelTest, FramesOverTheLimitAreNotSent)
{
    listen(Options{.frameLimit = 1024});
    Message big;
    // The limit covers more than the body. Kind, id, property count and body length add 1 + 4 + 4
    // + 4 = 13 bytes, so 1024 becomes 1037 and is refused, while the 900 below becomes 913 and
    // fits.
    big.body().resize(1024);
    EXPECT_EQ(client->send(big), kErrorTooLarge);
    Message reply;
    EXPECT_EQ(client->request(big, reply), kErrorTooLarge);
    // A refused message costs nothing but itself: the channel stays open and carries the smaller
    // one.
    EXPECT_TRUE(client->isOpen());
    big.body().resize(900);
    EXPECT_EQ(client->send(big), S_OK);
    EXPECT_TRUE(serverSide->waitForMessages(1));
}

// Uses a bare socket, since a Channel would refuse to send such a frame itself.
TEST_F(ChannelTest, APeerAnnouncingAnOversizedFrameIsCutOff)
{
    listen(Options{.frameLimit = 1024});
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (root.path() / "mux.sock").string();
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Little-endian: 0x01 + 0x04 * 256 = 1025, one above the limit. No payload follows, so the
    // announced length alone must make the server act.
    const std::uint8_t prefix[] = {0x01, 0x04, 0x00, 0x00};  // 1025 bytes to follow
    ASSERT_EQ(::write(fd, prefix, sizeof prefix), 4);
    char c;
    // Blocks until the server closes its end, which read reports as 0.
    EXPECT_EQ(::read(fd, &c, 1), 0);  // the server closed the connection unread
    ::close(fd);
    EXPECT_TRUE(serverSide->waitForClosed());
    EXPECT_TRUE(serverSide->messages().empty());
}

TEST_F(ChannelTest, ClosingFailsWaitingRequestsAndTellsThePeer)
{
    listen();
    std::thread waiter([&] {
        Message reply;
        EXPECT_EQ(client->request(withProperty("cmd", "never answered"), reply), kErrorClosed);
    });
    // The server records the request but sends no reply, so once it has arrived the client is
    // waiting. Closing earlier would test a request on a closed channel instead of a waiting one.
    ASSERT_TRUE(serverSide->waitForMessages(1));
    client->close();
    waiter.join();
    EXPECT_EQ(client->send(Message()), kErrorClosed);
    EXPECT_TRUE(serverSide->waitForClosed());
    EXPECT_EQ(clientSide->closedCount(), 0);  // a channel closed here tells its own listener nothing
}

// The client's message makes the server push one back, and the client's listener answers that push
// with a request while still inside its callback. The reply must come in although that callback
// has not returned, or the request could not finish.
TEST_F(ChannelTest, AListenerMayRequestOnItsOwnChannel)
{
    listen();
    serverSide->onEach = [](const std::shared_ptr<Channel>& channel, const Message& m) {
        if (m.isRequest())
            channel->reply(m, withProperty("answer", "yes"));
        else
            channel->send(Message());
    };
    std::optional<std::string> answer;
    clientSide->onEach = [&](const std::shared_ptr<Channel>& channel, const Message&) {
        Message reply;
        if (channel->request(Message(), reply) == S_OK)
            answer = reply.property("answer");
    };
    ASSERT_EQ(client->send(Message()), S_OK);
    // A message counts as recorded after onEach has run, so answer is already written when this
    // returns.
    ASSERT_TRUE(clientSide->waitForMessages(1));
    EXPECT_EQ(answer, "yes");
}

// A client that sends and goes at once loses nothing, also when other clients connect
// (and the server tidies up closed channels) while its messages still wait for the listener.
TEST_F(ChannelTest, MessagesOfAPeerThatLeftAreHandedOnWhileOthersConnect)
{
    listen();
    std::mutex mutex;
    std::condition_variable cv;
    bool held = false, released = false;
    serverSide->onEach = [&](const std::shared_ptr<Channel>&, const Message& m) {
        // Messages of the other clients have no "n"; an empty optional differs from "0", so they
        // pass without blocking.
        if (m.property("n") != "0")
            return;
        std::unique_lock lock(mutex);
        held = true;
        cv.notify_all();
        cv.wait(lock, [&] { return released; });
    };
    {
        // The last reference held by the test ends with this block, while message 0 is still in
        // its handler and 1 and 2 are waiting behind it.
        std::shared_ptr<Channel> leaving;
        ASSERT_EQ(Channel::connect(server->endpoint(), std::make_shared<RecordingListener>(), leaving), S_OK);
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(leaving->send(withProperty("n", std::to_string(i))), S_OK);
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return held; }));
    }
    // The held handler is released whatever happens, so no thread is left waiting.
    std::vector<std::shared_ptr<Channel>> others(3);
    for (std::size_t i = 0; i < others.size(); ++i) {
        const bool sent = Channel::connect(server->endpoint(), std::make_shared<RecordingListener>(), others[i]) == S_OK
                          && others[i]->send(withProperty("other", std::to_string(i))) == S_OK;
        // Message 0 is recorded only on release and 1 and 2 come after it, so until then just the
        // other clients' messages count: client 0 needs 1, client 2 needs 3. Breaking out rather
        // than asserting keeps the release below reachable.
        if (!sent || !serverSide->waitForMessages(i + 1)) {
            ADD_FAILURE() << "the server stopped accepting at client " << i;
            break;
        }
    }
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    cv.notify_all();
    // Three from the client that left and three from the others. Only the first three are
    // compared, as the order between connections is open.
    ASSERT_TRUE(serverSide->waitForMessages(6));
    std::vector<std::string> fromTheOneThatLeft;
    for (const auto& m : serverSide->messages())
        if (auto n = m.property("n"))
            fromTheOneThatLeft.push_back(*n);
    EXPECT_EQ(fromTheOneThatLeft, (std::vector<std::string>{"0", "1", "2"}));
}

TEST(Server, ListensOnLoopbackWhateverHostTheTextNames)
{
    kv::testing::TempMachineRoot root;
    std::unique_ptr<Server> server;
    // Port 0 avoids clashes with ports in use; the endpoint reported back must name the address
    // really bound, not the one asked for.
    ASSERT_EQ(Server::listen("ip:0.0.0.0:0", std::make_shared<RecordingListener>(), server), S_OK);
    EXPECT_TRUE(server->endpoint().starts_with("ip:127.0.0.1:")) << server->endpoint();
}

TEST(Server, RefusesAUnixEndpointAnotherServerAnswersOn)
{
    kv::testing::TempMachineRoot root;
    const std::string endpoint = "unix:" + (root.path() / "busy.sock").string();
    std::unique_ptr<Server> first, second;
    ASSERT_EQ(Server::listen(endpoint, std::make_shared<RecordingListener>(), first), S_OK);
    EXPECT_EQ(Server::listen(endpoint, std::make_shared<RecordingListener>(), second), kErrorAddressInUse);
    // Destroying the first server stops its reactor and removes the socket file, so the same path
    // can be bound again.
    first.reset();
    EXPECT_EQ(Server::listen(endpoint, std::make_shared<RecordingListener>(), second), S_OK);
}

TEST(Channel, ConnectFailuresAreReported)
{
    kv::testing::TempMachineRoot root;
    std::shared_ptr<Channel> channel;
    const auto listener = std::make_shared<RecordingListener>();
    // A malformed text is told apart from a well-formed one with no server behind it, and neither
    // leaves a channel in the out parameter.
    EXPECT_EQ(Channel::connect("ip:60093x", listener, channel), E_INVALIDARG);
    EXPECT_EQ(Channel::connect("unix:" + (root.path() / "none.sock").string(), listener, channel), kErrorRefused);
    EXPECT_EQ(channel, nullptr);
}

}  // namespace
