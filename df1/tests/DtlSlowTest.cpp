// Cases that take the link's own seconds: the ACK wait with its three ENQs, a reply that
// never comes, and the first transaction's short time-out (in a process of its own).
// Labelled "slow" in CTest.
#include "df1/tests/DtlFixture.h"

#include <sys/resource.h>

#include <thread>

using namespace df1test;
using namespace std::chrono_literals;

namespace {

const Bytes kEcho{0x00, 0x01, 0x02};

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

TEST_F(DtlLink, NoAckGivesThreeEnqsThen416)
{
    ASSERT_EQ(pccc(0x06, kEcho), 0);
    peer.silent(true);
    EXPECT_EQ(pccc(0x06, kEcho, 15000), DTL_E_FAIL);
    EXPECT_EQ(status, 416);
    std::vector<double> enqs;
    for (const auto& e : peer.transcript())
        if (e.direction == '<' && e.kind == "enq")
            enqs.push_back(e.ms);
    ASSERT_EQ(enqs.size(), 3u);
    for (std::size_t i = 1; i < enqs.size(); ++i) {
        // 128 ticks of 20 ms after the ENQ went out.
        EXPECT_GE(enqs[i] - enqs[i - 1], 2500) << i;
        EXPECT_LT(enqs[i] - enqs[i - 1], 3500) << i;
    }
}

TEST_F(DtlLink, LostAckIsRecoveredByEnq)
{
    ASSERT_EQ(pccc(0x06, kEcho), 0);
    peer.withholdAcks(1);
    EXPECT_EQ(pccc(0x06, kEcho, 6000), 0) << status;
    auto t = peer.transcript();
    EXPECT_EQ(std::count_if(t.begin(), t.end(), [](const auto& e) { return e.direction == '<' && e.kind == "enq"; }), 1);
    EXPECT_EQ(framesFromLibrary(), 2u);
}

TEST_F(DtlLink, WaitingTenSecondsForAReplyUsesLittleCpu)
{
    ASSERT_EQ(pccc(0x06, kEcho), 0);
    peer.replyDelay(60s);
    double cpu = cpuSeconds();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(pccc(0x06, kEcho, 10000), DTL_E_FAIL);
    EXPECT_EQ(status, DTL_E_TIME);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double used = cpuSeconds() - cpu;
    std::printf("waited %.2f s for a reply, CPU %.3f s = %.2f %% of the wall time\n", wall, used, 100 * used / wall);
    EXPECT_GE(wall, 9.9);
    EXPECT_LT(used / wall, 0.02);
}

// The rule holds for the first transaction of the process only.
TEST_F(DtlLink, FirstTransactionGetsTwoSecondsThenOneRetry)
{
    if (!kv::testing::inFreshProcess())
        return;
    peer.replyDelay(2100ms);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(pccc(0x06, kEcho, 5000), 0) << status;
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2000ms);
    EXPECT_EQ(framesFromLibrary(), 2u);
    // Later transactions are not repeated.
    peer.replyDelay(400ms);
    EXPECT_EQ(pccc(0x06, kEcho, 200), DTL_E_FAIL);
    EXPECT_EQ(status, DTL_E_TIME);
    EXPECT_EQ(framesFromLibrary(), 3u);
}

namespace {

void makeReply(DTSA_TYPE*, std::uint8_t* packet, std::uint32_t*)
{
    DTL_MAKE_REPLY(packet, 0);
}

}  // namespace

// A reply to an unsolicited command that the peer never acknowledges (three ENQs go
// unanswered) is a failure, reported as the link's time-out.
TEST_F(DtlLink, UnacknowledgedReplyToAnUnsolicitedCommandFails)
{
    ASSERT_EQ(pccc(0x06, kEcho), 0);
    std::int32_t st;
    ASSERT_EQ(DTL_UNSOL_GETALL(0, makeReply, &st, 0, 0), 0);
    ASSERT_TRUE(sendCommandAndWaitForAck(0x0900));
    peer.silent(true);
    st = -1;
    EXPECT_EQ(DTL_RECEIVE_W(&st, 0), DTL_E_FAIL);
    EXPECT_EQ(st, 416);
    auto t = peer.transcript();
    EXPECT_EQ(std::count_if(t.begin(), t.end(), [](const auto& e) { return e.direction == '<' && e.kind == "enq"; }), 3);
}

// A serial device that goes away (the other end of the pseudo-terminal closed, as an
// unplugged adapter does) ends the transaction waiting on it and every later one, and a
// receive, with the session lost (not the port error of a port that cannot be opened),
// and leaves the library idle until the session is closed.
TEST_F(DtlLink, HungUpPortFailsTransactionsAndUsesNoCpu)
{
    std::int32_t st;
    ASSERT_EQ(DTL_UNSOL_GETALL(0, makeReply, &st, 0, 0), 0);
    ASSERT_EQ(pccc(0x06, kEcho), 0);
    peer.replyDelay(60s);
    std::thread unplug([&] {
        peer.waitFor([](const auto& t) {
            return std::count_if(t.begin(), t.end(), [](const auto& e) { return e.direction == '<' && e.kind == "frame"; }) == 2;
        }, 5s);
        peer.stop();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(pccc(0x06, kEcho, 10000), DTL_E_FAIL);
    EXPECT_EQ(status, DTL_SESSION_LOST);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    unplug.join();
    EXPECT_EQ(pccc(0x06, kEcho), DTL_E_FAIL);
    EXPECT_EQ(status, DTL_SESSION_LOST);
    st = -1;
    EXPECT_EQ(DTL_RECEIVE_W(&st, 0), DTL_E_FAIL);
    EXPECT_EQ(st, DTL_SESSION_LOST);
    char text[64];
    DTL_ERROR_S(st, text, sizeof text);
    EXPECT_STREQ(text, "DTL_SESSION_LOST - Session to Network Interface was lost");

    // The CPU time of the whole process over two seconds of a hung-up session.
    double cpu = cpuSeconds();
    start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(2s);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double used = cpuSeconds() - cpu;
    std::printf("hung-up port: CPU %.4f s over %.2f s = %.2f %%\n", used, wall, 100 * used / wall);
    EXPECT_LT(used / wall, 0.01);
}
