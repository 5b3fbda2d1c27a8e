/*
 * Checks the event log byte by byte: the layout of its lines, the purge of an overlong file, the
 * lock that keeps out a second writer, and its behaviour on errors. The fixture gives each log a
 * fixed clock and collects its error reports in a vector, so a test can compare the whole file and
 * count the reports. Purge crashes are tried in a forked child process that is killed at a chosen
 * system call, after which the parent reads what is left in the file.
 */
#include "app/EventLog.h"
#include "app/Product.h"
#include "platform/testing/Files.h"
#include "platform/testing/TempMachineRoot.h"
#include "platform/text/TimeFormat.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using kv::app::CEventLog;

// 2003-04-05 06:07:08 UTC: a fixed clock, so lines can be compared byte by byte.
const auto kTime = std::chrono::system_clock::time_point(std::chrono::seconds(1049522828));

class EventLogTest : public ::testing::Test {
protected:
    std::filesystem::path logPath() const { return kv::app::programDirectory() / "Kelvane.log"; }
    std::string contents() const { return kv::testing::readFile(logPath()); }
    // The report callback captures the fixture, so a log made here must not outlive the test.
    CEventLog makeLog()
    {
        return CEventLog([this](const std::string& text) { reports.push_back(text); }, [] { return kTime; });
    }

    kv::testing::TempMachineRoot root;
    // Formatted in local time by the same helper, so the expected lines hold in whatever time zone
    // the tests run.
    const std::string time = kv::text::formatLocalTimeC("%c", kTime, 128);
    std::vector<std::string> reports;
};

// Text that already ends in a newline gets one more CR LF, other text gets two: "50%\n" ends as
// "50%\n\r\n", but "ok" as "ok\r\n\r\n". A null text counts as empty, and a code that is not a
// single known bit, such as 3, is an unknown event.
TEST_F(EventLogTest, LinesHaveTheirExactLayout)
{
    struct Row {
        std::uint32_t code;
        int status;
        const char* text;
        std::string catalog;
        int device;
        std::string line;  // after the time
    };
    const Row rows[] = {
        {0, 2, "ERROR #2001: No catalogs.\r\nKey: K\r\n", "", 0, " [FAILURE] ERROR #2001: No catalogs.\r\nKey: K\r\n\r\n"},
        {1, 1, "TK_ZMT", "", 0, " [SUCCESS] Load Driver: TK_ZMT\r\n\r\n"},
        {2048, 0, nullptr, "", 0, " [-------] Device Identity: \r\n\r\n"},
        {4096, 2, "x", "", 0, " [FAILURE] Unknown Event: x\r\n\r\n"},
        {3, 1, "x", "", 0, " [SUCCESS] Unknown Event: x\r\n\r\n"},
        {128, 1, "50%\n", "", 0, " [SUCCESS] Transfer: 50%\n\r\n"},
        {0, 2, "Out of connections.", "batch.ini", 3, " [batch.ini - FLASH3 ][FAILURE] Out of connections.\r\n\r\n"},
        {16, 1, "ok", "TEST-1", 0, " [TEST-1] [SUCCESS] Validate: ok\r\n\r\n"},
        {512, 1, "ok", "", 7, " [SUCCESS] Uninitialize Driver: ok\r\n\r\n"},
    };
    auto log = makeLog();
    ASSERT_TRUE(log.Open("Kelvane.log", 52397, 25000));
    std::string expected;
    for (const Row& row : rows) {
        // The row with device 7 and no catalog also takes the console call, which shows that a
        // device number without a catalog adds no prefix.
        if (row.catalog.empty() && row.device == 0)
            EXPECT_TRUE(log.WriteEvent(row.code, row.status, row.text));
        else
            EXPECT_TRUE(log.WriteConsoleEvent(row.code, row.status, row.text, row.catalog, row.device));
        expected += time + row.line;
    }
    EXPECT_EQ(contents(), expected);
    EXPECT_TRUE(reports.empty());
}

// Each single bit from 1 to 2048 has its own name. Code 0 has an empty one, and 4096 is the first
// bit past the known ones.
TEST_F(EventLogTest, EventNamesFollowTheEventCodes)
{
    const std::pair<std::uint32_t, const char*> names[] = {
        {0, ""}, {1, "Load Driver: "}, {2, "Initialize Driver: "}, {4, "Device Path: "}, {8, "Load Script: "},
        {16, "Validate: "}, {32, "Program: "}, {64, "Update: "}, {128, "Transfer: "}, {256, "Reset: "},
        {512, "Uninitialize Driver: "}, {1024, "Free Driver: "}, {2048, "Device Identity: "}, {4096, "Unknown Event: "},
    };
    for (const auto& [code, name] : names)
        EXPECT_EQ(kv::app::eventName(code), name) << code;
}

TEST_F(EventLogTest, AppendsToAnExistingFile)
{
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the log opens it.
    std::ofstream(logPath(), std::ios::binary) << "old\r\n";
    auto log = makeLog();
    ASSERT_TRUE(log.Open("Kelvane.log", 52397, 25000));
    // Write adds the line ends but no time and no status, unlike WriteEvent.
    log.Write("new");
    EXPECT_EQ(contents(), "old\r\nnew\r\n\r\n");
}

TEST_F(EventLogTest, PurgesPastTheMaximumKeepingCompleteLinesOfTheLast25000Bytes)
{
    // A file of 52397 bytes is kept as it is: an entry of 97 bytes after 52300 bytes.
    std::string model;
    for (int i = 0; model.size() < 52300; ++i)
        model += "line " + std::to_string(i) + " " + std::string(40 + i % 13, 'a' + i % 26) + "\r\n";
    // The cut may fall inside a line; only the byte count matters here, since 52300 + 97 gives
    // exactly the maximum of 52397.
    model.resize(52300);
    std::ofstream(logPath(), std::ios::binary) << model;
    auto log = makeLog();
    ASSERT_TRUE(log.Open("Kelvane.log", 52397, 25000));
    const std::string entry(93, 'e');  // + CR LF CR LF = 97 bytes
    ASSERT_TRUE(log.Write(entry));
    model += entry + "\r\n\r\n";
    ASSERT_EQ(model.size(), 52397u);
    EXPECT_EQ(contents(), model);

    // These 14 bytes bring the file to 52411, past the maximum, and so cause the purge.
    ASSERT_TRUE(log.Write("last entry"));
    model += "last entry\r\n\r\n";
    // The new entry counts among the 25000 bytes kept. The cut at byte 27411 can fall inside a
    // line, so the remainder up to the first newline is dropped as well. The header line ends in a
    // bare LF.
    const std::string tail = model.substr(model.size() - 25000);
    const std::string expected = time + " Auto Purge...\n" + tail.substr(tail.find('\n') + 1);
    EXPECT_EQ(contents(), expected);
    EXPECT_TRUE(reports.empty());
    // The purged file took the log's place, locked: still no second writer, and nothing left beside it.
    const int writer = ::open(logPath().c_str(), O_RDWR);
    // A flock lock belongs to the open file description, so a second open conflicts even within
    // one process. LOCK_NB makes the call fail at once where it would otherwise wait forever.
    EXPECT_NE(::flock(writer, LOCK_EX | LOCK_NB), 0);
    ::close(writer);
    EXPECT_FALSE(std::filesystem::exists(logPath().string() + ".purge"));
    ASSERT_TRUE(log.Write("after"));
    EXPECT_EQ(contents(), expected + "after\r\n\r\n");
}

// The process killed at each step of the purge that an entry causes: the log holds the
// whole old content (with the entry) or the whole purged content, never less.
TEST_F(EventLogTest, APurgeKilledAtAnyStepLeavesTheOldOrThePurgedLog)
{
    // The step is handed to the preloaded library as it stands; the empty string kills at no step.
    struct Row {
        const char* killAt;
        bool killed;
        bool purged;
    };
    const Row rows[] = {
        {"fsync:after:1", true, false},      // the entry is in, the purge not begun
        {"fsync:before:2", true, false},     // the purged copy written, not yet synced
        {"fsync:after:2", true, false},      // synced, not yet in the log's place
        {"rename:before:1", true, false},
        {"rename:after:1", true, true},
        {"ftruncate:after:1", false, true},  // the log itself is never cut short
        {"", false, true},
    };
    std::string model;
    // The model has at least 52390 bytes, so the 14 bytes of the entry bring it to 52404 or more,
    // above the maximum of 52397 used in the other tests.
    for (int i = 0; model.size() < 52390; ++i)
        model += "line " + std::to_string(i) + " " + std::string(40 + i % 13, 'a' + i % 26) + "\r\n";
    const std::string old = model + "last entry\r\n\r\n";
    const std::string tail = old.substr(old.size() - 25000);
    const std::string purgedTail = tail.substr(tail.find('\n') + 1);
    const std::string child = (kv::testing::buildBinFolder() / "eventlog_purge_child").string();
    const std::string preload = (kv::testing::buildBinFolder() / "kill_at.so").string();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.killAt);
        // The previous row left its own result in the file, so each row writes the model anew.
        std::ofstream(logPath(), std::ios::binary | std::ios::trunc) << model;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("KV_KILL_AT", row.killAt, 1);
            ::setenv("LD_PRELOAD", preload.c_str(), 1);
            // The variables are set after the fork, so the parent's environment stays as it was.
            // LD_PRELOAD takes effect only when the new program is loaded.
            kv::testing::execProgram(child, {"last entry"});
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_EQ(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, row.killed) << status;
        const std::string now = contents();
        if (row.purged) {
            const auto header = now.find(" Auto Purge...\n");
            ASSERT_NE(header, std::string::npos) << "the log holds " << now.size() << " bytes";
            // The 15 characters are the length of " Auto Purge...\n". The time before it is
            // skipped, and comparing inside EXPECT_TRUE keeps a failure from printing both texts
            // in full.
            EXPECT_TRUE(now.substr(header + 15) == purgedTail) << "the log holds " << now.size() << " bytes";
        } else {
            EXPECT_TRUE(now == old) << "the log holds " << now.size() << " of " << old.size() << " bytes";
        }
    }
}

// The first half holds the lock from outside the log, the second half lets the log hold it and
// tries from outside.
TEST_F(EventLogTest, ASecondWriterIsRefusedAndReportedOnceWhileReadersRead)
{
    int other = ::open(logPath().c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    auto log = makeLog();
    EXPECT_FALSE(log.Open("Kelvane.log", 52397, 25000));
    ASSERT_EQ(reports.size(), 1u);
    // rfind with position 0 matches only at the start, so the text of the system error that
    // follows stays open.
    EXPECT_EQ(reports[0].rfind("Log File Error: An error occurred while trying to access the event log file. Event "
                               "logging will be disabled.\n\nFile Error: ",
                               0),
              0u);
    EXPECT_TRUE(log.Write("dropped"));  // no file: nothing to do
    ::close(other);

    auto first = makeLog();
    ASSERT_TRUE(first.Open("Kelvane.log", 52397, 25000));
    first.Write("held");
    std::ifstream reader(logPath(), std::ios::binary);
    std::string line;
    std::getline(reader, line);
    // getline removes only the LF, so the CR of the line end remains. The entry is readable while
    // the log is still open, so it has not stayed in a buffer.
    EXPECT_EQ(line, "held\r");
    int writer = ::open(logPath().c_str(), O_RDWR);
    EXPECT_NE(::flock(writer, LOCK_EX | LOCK_NB), 0);
    ::close(writer);
}

TEST_F(EventLogTest, OneOpenPerProcessWhileTheFirstObjectHoldsTheFile)
{
    auto first = makeLog();
    ASSERT_TRUE(first.Open("Kelvane.log", 52397, 25000));
    {
        auto second = makeLog();
        // Open counts as a success here although the object gets no file, and nothing is reported.
        // A lock held outside the log's own objects makes Open fail and report instead.
        EXPECT_TRUE(second.Open("Kelvane.log", 52397, 25000));
        EXPECT_FALSE(second.isOpen());
    }
    EXPECT_TRUE(reports.empty());
}

TEST_F(EventLogTest, AFullDiskIsReportedOnceAndLoggingGoesOn)
{
    // Opening /dev/full works, but each write to it fails with "no space left on device", so the
    // error first shows up in Write.
    std::filesystem::create_symlink("/dev/full", logPath());
    auto log = makeLog();
    ASSERT_TRUE(log.Open("Kelvane.log", 52397, 25000));
    EXPECT_FALSE(log.Write("one"));
    EXPECT_FALSE(log.Write("two"));
    EXPECT_TRUE(log.isOpen());
    EXPECT_EQ(reports.size(), 1u);
}

}  // namespace
