// Exactly-once export under crashes: export processes are killed at random points in a
// 10,000-record backlog; after a last run the table holds every record once.
#include "BufferFiles.h"
#include "Diagnostics/odbc/ExportControl.h"
#include "Diagnostics/odbc/OdbcApi.h"
#include "OdbcPeers.h"
#include "platform/testing/TempMachineRoot.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>

namespace kv::odbc {
namespace {

using testing::Driver;
using testing::TestSource;

// The record count must be a multiple of the file count: each file gets 10000 / 4 = 2500 records,
// and a remainder would be written to no file.
constexpr int kRecords = 10000;
constexpr int kFiles = 4;
constexpr int kKills = 20;

// Starts the export process; waits up to `killAfter` for it to end, else kills it.
// True when it ended by itself (its exit status in `status`).
bool runChild(const std::u16string& source, std::chrono::milliseconds killAfter, int& status)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        kv::testing::execProgram((kv::testing::buildBinFolder() / "odbc_export_child").string(),
                                 {std::string(source.begin(), source.end()), "MessageLog"});
    }
    // A pidfd becomes readable when its process ends, so poll can wait for the exit with a time
    // limit and leave the child to be reaped by waitpid below.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    pollfd p{pidfd, POLLIN, 0};
    const bool ended = ::poll(&p, 1, static_cast<int>(killAfter.count())) == 1;
    if (!ended)
        ::kill(pid, SIGKILL);
    ::close(pidfd);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    // A child ended by a signal has no exit status and is reported as -1.
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return ended;
}

class CrashTest : public ::testing::TestWithParam<Driver> {};

TEST_P(CrashTest, EveryRecordIsExportedExactlyOnceAcrossKills)
{
    TestSource source(GetParam());
    for (int f = 0; f < kFiles; ++f) {
        // The files are named 20251201AI.DAT to 20251201DI.DAT and marked with the times 1000 to
        // 1003, so their order by time is also the order of their record numbers.
        const auto path = BufferFolder() / ("20251201" + std::string(1, static_cast<char>('A' + f)) + "I.DAT");
        testing::WriteBufferFile(path, f * kRecords / kFiles, kRecords / kFiles);
        BufferFileTimes().MarkCreated(path, 1000 + f);
    }
    std::random_device device;
    // The seed is kept for the messages, so that the same series of delays can be drawn again
    // after a failure.
    const unsigned seed = device();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> killPoint(20, 250);
    int killed = 0;
    for (int i = 0; i < kKills; ++i) {
        int status = 0;
        if (!runChild(source.Name(), std::chrono::milliseconds(killPoint(random)), status))
            ++killed;
    }
    int status = -1;
    // The last run gets five minutes to finish what the others left; status 0 means that it caught
    // up.
    ASSERT_TRUE(runChild(source.Name(), std::chrono::minutes(5), status));
    EXPECT_EQ(status, 0);

    Connection c;
    c.Open(source.Connect());
    Statement s(c);
    s.ExecuteDirect(u"SELECT RecordID FROM MessageLog");
    // A multiset keeps repeated numbers, so a record exported twice is seen as a count of 2.
    std::multiset<int> ids;
    while (s.Fetch()) {
        const std::u16string id = s.Text(1);
        // Skips the seven characters of "TEST-1-", so "TEST-1-42" gives 42.
        ids.insert(std::stoi(std::string(id.begin() + 7, id.end())));
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kRecords)) << "seed " << seed;
    // With the total already equal to kRecords, one of each number leaves no room for missing,
    // repeated or foreign records.
    for (int id = 0; id < kRecords; ++id)
        ASSERT_EQ(ids.count(id), 1u) << "record " << id << ", seed " << seed;
    std::printf("%d of %d export processes were killed before they caught up (seed %u)\n", killed, kKills, seed);
}

INSTANTIATE_TEST_SUITE_P(BothDrivers, CrashTest, ::testing::Values(Driver::Sqlite, Driver::Postgres),
                         [](const auto& info) { return testing::DriverName(info.param); });

}  // namespace
}  // namespace kv::odbc
