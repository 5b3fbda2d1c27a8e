/*
 * Exercises SnmpClient over real UDP on the loopback interface, with an agent socket in the test
 * process at the other end. A test sends a request through a session aimed at that socket, picks
 * it up there and replies with the request's own bytes, edited in place. Where the client call
 * blocks until the answer, the agent's part runs on a second thread, which is joined before its
 * results are read. The tests of expiry leave the agent silent and count the datagrams that
 * arrive.
 */
#include "drivers/snmp/SnmpClient.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace kv::snmp {
namespace {

const Oid kSysObjectId{1, 3, 6, 1, 2, 1, 1, 2, 0};

// A UDP socket on a free loopback port that stands in for the agent.
class Agent {
public:
    // Binding to port 0 lets the kernel pick a free port, and getsockname reads back which one; a
    // session can be aimed at the agent only after that.
    Agent()
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t size = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
    }
    ~Agent() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

    // The next request, or empty after the safety time-out.
    Bytes receive(sockaddr_in& from, int timeoutMs = 10000)
    {
        pollfd p{fd_, POLLIN, 0};
        // poll gives 0 on time-out and -1 on failure; both become the empty result, as does a
        // failed recvfrom below, so callers test only for empty.
        if (::poll(&p, 1, timeoutMs) != 1)
            return {};
        Bytes data(kMaxMessage);
        socklen_t size = sizeof from;
        const ssize_t n = ::recvfrom(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
        data.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return data;
    }
    void send(const Bytes& data, const sockaddr_in& to) const
    {
        ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Index of the first content byte of the BER item whose tag is at pos. A length byte under 0x80 is
// the length itself; otherwise its low seven bits count the length bytes that follow. For 30 82 01
// 00 at pos 0 the contents start at 0 + 2 + 2 = 4.
std::size_t contentsAt(const Bytes& b, std::size_t pos)
{
    return b[pos + 1] < 0x80 ? pos + 2 : pos + 2 + (b[pos + 1] & 0x7F);
}

// Index just past the item at pos, which is where its next sibling starts. The length bytes of the
// long form are big-endian: 01 00 gives 1, then 1 * 256 + 0 = 256, so an item at 0 with contents
// at 4 ends at 260. The whole item must lie in b.
std::size_t itemEnd(const Bytes& b, std::size_t pos)
{
    const std::size_t contents = contentsAt(b, pos);
    std::size_t length = 0;
    if (b[pos + 1] < 0x80)
        length = b[pos + 1];
    else
        for (std::size_t i = pos + 2; i < contents; ++i)
            length = (length << 8) | b[i];
    return contents + length;
}

// The agent's answer, made from the request's own bytes without the client's codec: the
// PDU tag becomes GetResponse and the error status and index take the given values.
std::size_t pduAt(const Bytes& b)
{
    return itemEnd(b, itemEnd(b, contentsAt(b, 0)));  // past version and community
}

// Works on a copy, so one request can serve for several replies. Each edit replaces one byte with
// one byte, which keeps the lengths of the enclosing items right; this needs a status and an index
// that the request encodes in a single byte, as it does for 0.
Bytes answer(Bytes request, std::uint8_t status = 0, std::uint8_t index = 0)
{
    std::size_t pos = pduAt(request);
    request[pos] = kGetResponse;
    pos = contentsAt(request, pos);
    pos = itemEnd(request, pos);  // request id
    request[contentsAt(request, pos)] = status;
    pos = itemEnd(request, pos);
    request[contentsAt(request, pos)] = index;
    return request;
}

class ManualClock final : public SnmpClock {
public:
    std::int64_t nowMs() override { return now; }
    std::int64_t now = 0;
};

class SnmpClientTest : public ::testing::Test {
protected:
    SnmpClientTest()
    {
        client.setDiagnosticSink([this](std::string_view text) { notes.emplace_back(text); });
    }
    Session* open(int retries = -1, int timeout = -1)
    {
        SessionParams params;
        params.peerName = "127.0.0.1";
        params.remotePort = agent.port();
        params.retries = retries;
        params.timeout = timeout;
        client.SetupSyncWait(params);
        Session* s = client.OpenSnmpSession(params);
        EXPECT_NE(s, nullptr);
        return s;
    }
    // Variable i gets i as its last component, so the 1-based error index of a reply equals the
    // last component of the variable it names.
    std::unique_ptr<Pdu> get(std::size_t count)
    {
        auto pdu = CreateSnmpPdu(kGetRequest);
        for (std::size_t i = 1; i <= count; ++i) {
            Oid name = kSysObjectId;
            name.back() = static_cast<std::uint16_t>(i);
            AddNullBinding(*pdu, name);
        }
        return pdu;
    }

    Agent agent;
    SnmpClient client;
    std::vector<std::string> notes;
};

TEST_F(SnmpClientTest, SessionErrorsAndTexts)
{
    // The same params go through each step below, changed a little at a time, so the order
    // matters. The .invalid domain is reserved and never resolves.
    SessionParams params;
    params.peerName = "no-such-host.invalid";
    EXPECT_EQ(client.OpenSnmpSession(params), nullptr);
    EXPECT_EQ(client.lastError(), kErrUnknownHost);
    EXPECT_EQ(notes, std::vector<std::string>{"unknown host: no-such-host.invalid"});

    // An empty peer name is accepted when opening, which leaves the community's length as the sole
    // reason for the failure.
    params.peerName.clear();
    params.community.assign(128, 'c');
    EXPECT_EQ(client.OpenSnmpSession(params), nullptr) << "community over 127 bytes";

    params.community.clear();
    Session* first = client.OpenSnmpSession(params);
    ASSERT_NE(first, nullptr);
    params.localPort = first->localPort();
    EXPECT_EQ(client.OpenSnmpSession(params), nullptr);
    EXPECT_EQ(client.lastError(), kErrBadLocalPort);

    // The session has no peer, which shows only when something is sent: 0 comes back in place of a
    // request id. Clearing the notes limits the comparison to this send.
    notes.clear();
    EXPECT_EQ(client.SendSnmpPdu(first, get(1)), 0);
    EXPECT_EQ(client.lastError(), kErrUnknownHost);
    EXPECT_EQ(notes, std::vector<std::string>{"No remote IP address specified"});

    EXPECT_TRUE(client.CloseSnmpSession(first));
    EXPECT_FALSE(client.CloseSnmpSession(first));
    EXPECT_EQ(client.lastError(), kErrUnknownSession);

    const std::pair<int, const char*> apiTexts[] = {{-1, "Unknown Error"},   {-2, "Invalid local port"},
                                                    {-3, "Unknown host"},    {-4, "Unknown session"},
                                                    {-5, "Unknown Error"},   {0, "Unknown Error"}};
    for (const auto& [code, text] : apiTexts)
        EXPECT_STREQ(SnmpApiErrorText(code), text) << code;
    const std::pair<int, const char*> statusTexts[] = {
        {0, "No Error"},
        {1, "Response message would have been too large."},
        {2, "There is no such variable name in this MIB."},
        {3, "The value given has the wrong type or length"},
        {4, "This variable is read only"},
        {5, "A general failure occured"},
        {6, "Unknown Error"},
        {-1, "Unknown Error"},
    };
    for (const auto& [code, text] : statusTexts)
        EXPECT_STREQ(SnmpErrorText(code), text) << code;
}

TEST_F(SnmpClientTest, DefaultCommunityAndFreshRequestIds)
{
    Session* s = open();
    sockaddr_in from{};
    const std::int32_t first = client.SendSnmpPdu(s, get(1));
    const Bytes request = agent.receive(from);
    const std::optional<Pdu> parsed = ParseSnmpMessage(request);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->requestId, first);
    EXPECT_EQ(parsed->errorStatus, 0);
    EXPECT_EQ(parsed->errorIndex, 0);
    EXPECT_NE(std::string(request.begin(), request.end()).find(kDefaultCommunity), std::string::npos);
    const std::int32_t second = client.SendSnmpPdu(s, get(1));
    EXPECT_GT(first, 0);
    EXPECT_NE(second, first);
    EXPECT_EQ(s->pending().size(), 2u);
}

// Only the reply from the agent's address and port with the request's id is taken; the
// rest is dropped and the wait goes on.
TEST_F(SnmpClientTest, RepliesThatAreNotOursAreDropped)
{
    Session* s = open();
    Agent stranger;
    std::thread agentThread([&] {
        sockaddr_in from{};
        const Bytes request = agent.receive(from);
        if (request.empty())
            return;
        Bytes wrongId = answer(request);
        // Goes from the PDU's tag to the request id's tag to the id's first content byte; flipping
        // one bit there changes the id and keeps the message's length.
        wrongId[contentsAt(wrongId, contentsAt(wrongId, pduAt(wrongId)))] ^= 0x01;
        agent.send(wrongId, from);
        stranger.send(answer(request), from);
        // The outer length promises three bytes and two follow.
        const Bytes mangled{0x30, 0x03, 0x02, 0x01};
        agent.send(mangled, from);
        agent.send(answer(request), from);
    });
    std::unique_ptr<Pdu> response;
    EXPECT_EQ(client.SendSnmpRequestAndWait(s, get(1), response), 0);
    agentThread.join();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->command, kGetResponse);
    // The stranger sent the same bytes, so the port is what shows whose reply was taken.
    EXPECT_EQ(response->address->sin_port, htons(agent.port()));
    // Of the three rejected datagrams the unparsable one alone leaves a note.
    EXPECT_EQ(notes, std::vector<std::string>{"Mangled packet"});
    EXPECT_TRUE(s->pending().empty());
}

// A request that carries the pending id, from the agent's port or another, is no answer:
// the wait goes on until the agent's GetResponse.
TEST_F(SnmpClientTest, OnlyAGetResponseEndsTheWait)
{
    Session* s = open();
    Agent stranger;
    std::thread agentThread([&] {
        sockaddr_in from{};
        const Bytes request = agent.receive(from);
        if (request.empty())
            return;
        Bytes sameId = request;
        for (const std::uint8_t tag : {kGetRequest, kGetNextRequest, kSetRequest}) {
            sameId[pduAt(sameId)] = tag;
            agent.send(sameId, from);
            stranger.send(sameId, from);
        }
        agent.send(answer(request), from);
    });
    std::unique_ptr<Pdu> response;
    EXPECT_EQ(client.SendSnmpRequestAndWait(s, get(1), response), 0);
    agentThread.join();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->command, kGetResponse);
    EXPECT_TRUE(s->pending().empty());
}

TEST_F(SnmpClientTest, RepairLeavesOutTheFailedVariable)
{
    Session* s = open();
    std::vector<std::size_t> counts;
    std::thread agentThread([&] {
        sockaddr_in from{};
        const Bytes first = agent.receive(from);
        if (first.empty())
            return;
        // counts gets the size of the first request, then the last component of each variable in
        // the second.
        counts.push_back(ParseSnmpMessage(first)->variables.size());
        // Status 2 at index 3 rejects the third of five variables; the client has to ask again for
        // 1, 2, 4 and 5.
        agent.send(answer(first, 2, 3), from);
        const Bytes second = agent.receive(from);
        if (second.empty())
            return;
        const Pdu pdu = *ParseSnmpMessage(second);
        for (const Variable& v : pdu.variables)
            counts.push_back(v.name.back());
        agent.send(answer(second), from);
    });
    std::unique_ptr<Pdu> response = client.SnmpGetWithRetry(s, get(5));
    agentThread.join();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->errorStatus, 0);
    EXPECT_EQ(counts, (std::vector<std::size_t>{5, 1, 2, 4, 5}));
}

TEST_F(SnmpClientTest, RepairTable)
{
    struct Row {
        const char* what;
        std::uint8_t command;
        std::int32_t status, index;
        std::size_t variables;
        std::vector<std::uint16_t> kept;  // empty: no repaired request
    };
    // A repair needs a response with an error status, an index from 1 up to the number of
    // variables, and at least one variable left over.
    const Row rows[] = {
        {"index 3 of 5", kGetResponse, 2, 3, 5, {1, 2, 4, 5}},
        {"index 1", kGetResponse, 2, 1, 2, {2}},
        {"index beyond the last", kGetResponse, 2, 6, 5, {}},
        {"no variable remains", kGetResponse, 2, 1, 1, {}},
        {"index 0", kGetResponse, 5, 0, 3, {}},
        {"no error", kGetResponse, 0, 2, 3, {}},
        {"not a response", kTrap, 2, 1, 3, {}},
    };
    for (const Row& row : rows) {
        std::unique_ptr<Pdu> response = get(row.variables);
        response->command = row.command;
        response->errorStatus = row.status;
        response->errorIndex = row.index;
        const std::unique_ptr<Pdu> repaired = RepairSnmpPdu(*response, kGetNextRequest);
        if (row.kept.empty()) {
            EXPECT_EQ(repaired, nullptr) << row.what;
            continue;
        }
        ASSERT_NE(repaired, nullptr) << row.what;
        EXPECT_EQ(repaired->command, kGetNextRequest);
        EXPECT_EQ(repaired->requestId, 0);
        EXPECT_EQ(repaired->errorStatus, -1);
        std::vector<std::uint16_t> kept;
        for (const Variable& v : repaired->variables)
            kept.push_back(v.name.back());
        EXPECT_EQ(kept, row.kept) << row.what;
    }
}

// Against a silent agent with the defaults: transmissions at whole seconds 0, 2, 5 and 10
// (waits of 1, 2, 4 and 8 seconds, each ending once the clock has passed its expiry
// second), then the time-out at 19.
TEST_F(SnmpClientTest, RetransmissionDoublesTheTimeOut)
{
    ManualClock clock;
    // Set before the send, so that the first expiry counts from second 0.
    client.setClock(&clock);
    Session* s = open();
    std::vector<std::int64_t> sends;
    std::int64_t timedOutAt = -1;
    std::vector<int> sockets;
    ASSERT_NE(client.SendSnmpPdu(s, get(1)), 0);
    sockaddr_in from{};
    // Takes the first transmission off the socket; otherwise the first receive in the loop would
    // return it in place of the retransmission.
    ASSERT_FALSE(agent.receive(from).empty());
    sends.push_back(0);
    for (clock.now = 100; clock.now <= 25000; clock.now += 100) {
        if (client.GetSnmpWaitInfo(sockets) != 0)
            continue;
        client.SnmpCheckTimeouts();
        if (s->pending().empty()) {
            timedOutAt = clock.now;
            break;
        }
        ASSERT_FALSE(agent.receive(from).empty()) << clock.now;
        sends.push_back(clock.now);
    }
    // A wait of 1 from second 0 expires in second 1 and is over at 2; then 2 + 2 = 4 is over at 5,
    // 5 + 4 = 9 at 10, and 10 + 8 = 18 at 19.
    EXPECT_EQ(sends, (std::vector<std::int64_t>{0, 2000, 5000, 10000}));
    EXPECT_EQ(timedOutAt, 19000);
}

// The same on the real clock, shortened to two transmissions: waits of 1 and 2 seconds,
// each up to a second longer.
TEST_F(SnmpClientTest, SynchronousRequestTimesOut)
{
    Session* s = open(2, 1);
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<Pdu> response;
    EXPECT_EQ(client.SendSnmpRequestAndWait(s, get(1), response), 2);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(response, nullptr);
    // The waits add up to 1 + 2 = 3 seconds. Up to one more second for each gives 5, and the upper
    // bound leaves another second for delays.
    EXPECT_GE(elapsed, std::chrono::seconds(3));
    EXPECT_LT(elapsed, std::chrono::seconds(6));
    sockaddr_in from{};
    // Both transmissions are already queued on the agent's socket, so no waiting is needed; the
    // third, empty receive shows that there were just two.
    EXPECT_FALSE(agent.receive(from, 0).empty());
    EXPECT_FALSE(agent.receive(from, 0).empty());
    EXPECT_TRUE(agent.receive(from, 0).empty());
}

}  // namespace
}  // namespace kv::snmp
