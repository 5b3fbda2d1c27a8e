// Cases that take the link's own seconds: the ACK wait with its three ENQs, a reply that
// never comes, and the first transaction's short time-out (in a process of its own).
// Labelled "slow" in CTest.
#include "df1/tests/DtlFixture.h"

#include <sys/resource.h>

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
