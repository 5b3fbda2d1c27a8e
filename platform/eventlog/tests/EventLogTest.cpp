/*
 * Drives the event log through its public calls and checks what stays in it. The fixture installs
 * and opens one log under a temporary machine root; its tests report records built by event() and
 * read them back by number or in sequence, which shows what was kept, dropped or cut off. Size
 * limits come from the registry and time from a clock that the fixture holds, so a full log and
 * the age of its records can be staged exactly. Other tests fork writers, damage or remove the
 * files between calls, or hand a backup to outside programs.
 */
#include "platform/eventlog/EventLog.h"

#include "platform/fs/Fs.h"
#include "platform/registry/Registry.h"
#include "platform/testing/Files.h"
#include "platform/text/Utf.h"
#include "platform/testing/TempMachineRoot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

namespace kv::eventlog {
namespace {

using kv::registry::Hive;
using kv::registry::Key;

// Each test starts with an empty log of its own, so its first report gets number 1 and later
// numbers follow from the count of reports.
class EventLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(installLog("ObDiag"), ERROR_SUCCESS);
        Key source;
        // This key ties the source to ObDiag: logOfSource() finds the log by it, so a report
        // through EventSource lands in log_.
        ASSERT_EQ(Key::create(Hive::LocalMachine, std::string(kEventlogKey) + "\\ObDiag\\OrbisynDiagnostics", source), 0);
        ASSERT_EQ(EventLog::open("ObDiag", log_), ERROR_SUCCESS);
        // The clock reads now_ at each call, so a test ages the records already written just by
        // assigning now_ before the next report.
        log_->setClock([this] { return now_; });
    }

    // Writes the settings to the registry only; the open log_ is not told. A larger maximum counts
    // from the next report, a smaller one after clear(), so tests that need a smaller log clear it
    // after this call.
    void setLimits(std::uint32_t maxSize, std::uint32_t retention)
    {
        Key key;
        ASSERT_EQ(Key::open(Hive::LocalMachine, std::string(kEventlogKey) + "\\ObDiag", key), 0);
        key.setDword("MaxSize", maxSize);
        key.setDword("Retention", retention);
    }

    // The content follows from n, so a reader can tell which report a record came from: event(3)
    // holds "record D" and bytes of 3. The letter repeats after 26 and the byte after 256. With
    // dataBytes 1000 a record takes at least 1116 bytes: 56 fixed, 38 for the source name, 18 for
    // the string, the data and a closing length of 4.
    static EventRecord event(int n, std::size_t dataBytes = 8)
    {
        EventRecord r;
        r.sourceName = u"OrbisynDiagnostics";
        r.eventId = 0x01FF03E9;
        r.eventType = EVENTLOG_INFORMATION_TYPE;
        r.eventCategory = 2;
        r.strings = {u"record " + std::u16string(1, char16_t(u'A' + n % 26))};
        r.data.assign(dataBytes, std::uint8_t(n));
        return r;
    }

    // Reads one record at a time and gives the numbers in the order read.
    std::vector<std::uint32_t> readAll(EventLog& log, std::uint32_t flags, std::uint32_t start = 0)
    {
        std::vector<std::uint32_t> numbers;
        std::array<std::uint8_t, 4096> buffer;
        std::uint32_t got = 0, needed = 0;
        // A sequential read goes on from where the last one ended, so the loop runs until the log
        // reports its end. Any other failure ends it too and shows up as missing numbers in the
        // caller's comparison.
        while (log.read(flags, start, buffer.data(), buffer.size(), got, needed) == ERROR_SUCCESS) {
            // One read can fill the buffer with several whole records; each is found by adding the
            // length of the one before.
            for (std::uint32_t at = 0; at < got;) {
                EventRecord r;
                EXPECT_TRUE(decodeRecord(buffer.data() + at, got - at, r));
                numbers.push_back(r.recordNumber);
                at += validRecordLength(buffer.data() + at, got - at);
            }
            // A seek read starts at the same number each time, so repeating it would give the same
            // records for ever. Callers therefore get one buffer's worth, from start on.
            if (flags & EVENTLOG_SEEK_READ)
                break;
        }
        return numbers;
    }

    std::uint32_t count()
    {
        std::uint32_t n = 0;
        EXPECT_EQ(log_->numberOfRecords(n), ERROR_SUCCESS);
        return n;
    }

    // Declared before log_, so it is destroyed after it: the log closes its files while the
    // temporary folder still exists.
    kv::testing::TempMachineRoot root_;
    std::unique_ptr<EventLog> log_;
    std::uint32_t now_ = 1'700'000'000;
};

// The log's File names where its records are, also for a key that still names the
// Windows location; a File of the user's own stays.
TEST(InstallLog, FileNamesTheRecordsFile)
{
    // The second and third rows differ only in case and give the same result, so the old Windows
    // location must be recognised whatever its case, in the folder names as in the log's own name.
    const struct {
        const char* before;  // null: no File value
        std::string after;
    } cases[] = {
        {nullptr, logRecordsFile("ObDiag").string()},
        {"%SystemRoot%\\system32\\config\\ObDiag.evt", logRecordsFile("ObDiag").string()},
        {"%SYSTEMROOT%\\System32\\Config\\OBDIAG.EVT", logRecordsFile("ObDiag").string()},
        {"/srv/logs/obdiag.evt", "/srv/logs/obdiag.evt"},
    };
    for (const auto& c : cases) {
        // Removes the File value that the row before left, so that the null row really starts
        // without one.
        Key::deleteKey(Hive::LocalMachine, std::string(kEventlogKey) + "\\ObDiag");
        Key key;
        ASSERT_EQ(Key::create(Hive::LocalMachine, std::string(kEventlogKey) + "\\ObDiag", key), 0);
        if (c.before) {
            ASSERT_EQ(key.setString("File", c.before, kv::registry::REG_EXPAND_SZ), 0);
        }
        ASSERT_EQ(installLog("ObDiag"), ERROR_SUCCESS);
        std::string file;
        EXPECT_EQ(key.getString("File", file), 0);
        EXPECT_EQ(file, c.after) << (c.before ? c.before : "(none)");
    }
    // The folder is the log's name in capitals, ObDiag becoming OBDIAG; tests below that touch the
    // files directly spell it that way.
    const std::string root = kv::fs::machineRoot().string();
    EXPECT_EQ(logRecordsFile("ObDiag").string(), root + "/eventlog/OBDIAG/records");
}

TEST_F(EventLogTest, RecordsAreNumberedFromOneAndReadBothWays)
{
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(log_->report(event(i)), ERROR_SUCCESS);
    std::uint32_t oldest = 0;
    EXPECT_EQ(log_->oldestRecord(oldest), ERROR_SUCCESS);
    EXPECT_EQ(oldest, 1u);
    EXPECT_EQ(count(), 50u);

    std::vector<std::uint32_t> forwards(50), backwards(50);
    // For i = 0 this puts 1 in forwards and 50 in backwards; for i = 49 it puts 50 and 1.
    for (std::uint32_t i = 0; i < 50; ++i)
        forwards[i] = i + 1, backwards[i] = 50 - i;
    // A newly opened log has no read position yet, so the direction of its first sequential read
    // decides which end it starts from. That is why the log is opened again before reading
    // backwards.
    std::unique_ptr<EventLog> reader;
    ASSERT_EQ(EventLog::open("ObDiag", reader), ERROR_SUCCESS);
    EXPECT_EQ(readAll(*reader, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ), forwards);
    ASSERT_EQ(EventLog::open("ObDiag", reader), ERROR_SUCCESS);
    EXPECT_EQ(readAll(*reader, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ), backwards);
}

TEST_F(EventLogTest, SeekReadStartsAtTheNumberAndSequentialGoesOnFromThere)
{
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(log_->report(event(i)), ERROR_SUCCESS);
    std::array<std::uint8_t, 4096> buffer;
    std::uint32_t got = 0, needed = 0;
    // The buffer has room for records 4, 3, 2 and 1, so this one call takes them all and leaves
    // the position before the oldest. Only the first is decoded here.
    ASSERT_EQ(log_->read(EVENTLOG_SEEK_READ | EVENTLOG_BACKWARDS_READ, 4, buffer.data(), buffer.size(), got, needed), 0);
    EventRecord r;
    ASSERT_TRUE(decodeRecord(buffer.data(), got, r));
    EXPECT_EQ(r.recordNumber, 4u);
    EXPECT_EQ(r.strings, std::vector<std::u16string>{u"record D"});
    // Nothing is left below record 1. Had the seek read not moved the position, this would give
    // records again.
    EXPECT_EQ(readAll(*log_, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ), std::vector<std::uint32_t>{});
    EXPECT_EQ(readAll(*log_, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, 8),
              (std::vector<std::uint32_t>{8, 9, 10}));
}

TEST_F(EventLogTest, ReadErrorsFollowReadEventLog)
{
    ASSERT_EQ(log_->report(event(1, 100)), ERROR_SUCCESS);
    std::array<std::uint8_t, 4096> buffer;
    std::uint32_t got = 0, needed = 0;
    const std::uint32_t seekFwd = EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ;
    // 40 bytes do not even hold the fixed part of a record. The call must copy nothing and give
    // the size to retry with, which is above 100 as the data alone takes 100 bytes.
    EXPECT_EQ(log_->read(seekFwd, 1, buffer.data(), 40, got, needed), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_GT(needed, 100u);
    EXPECT_EQ(got, 0u);
    // The log holds record 1 only, so 2 lies past the newest and 0 before the oldest; both count
    // as the end of the log, not as a bad parameter.
    EXPECT_EQ(log_->read(seekFwd, 2, buffer.data(), buffer.size(), got, needed), ERROR_HANDLE_EOF);
    EXPECT_EQ(log_->read(seekFwd, 0, buffer.data(), buffer.size(), got, needed), ERROR_HANDLE_EOF);
    // Exactly one of seek and sequential, and one of the two directions, may be set. Record 1
    // exists, so these calls can fail only because of their flags.
    EXPECT_EQ(log_->read(EVENTLOG_SEEK_READ | EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 1,
                         buffer.data(), buffer.size(), got, needed), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(log_->read(EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ | EVENTLOG_BACKWARDS_READ, 1,
                         buffer.data(), buffer.size(), got, needed), ERROR_INVALID_PARAMETER);
}

TEST_F(EventLogTest, SourcesReportToTheLogThatHoldsTheirKey)
{
    EXPECT_EQ(logOfSource("OrbisynDiagnostics"), "ObDiag");
    // A source without a key under any log falls back to Application.
    EXPECT_EQ(logOfSource("Unknown"), "Application");
    std::unique_ptr<EventSource> source;
    ASSERT_EQ(EventSource::open("OrbisynDiagnostics", source), ERROR_SUCCESS);
    ASSERT_EQ(source->report(EVENTLOG_ERROR_TYPE, 4, 0x01FF03E9, {u"text"}, {9, 8}), ERROR_SUCCESS);
    std::array<std::uint8_t, 4096> buffer;
    std::uint32_t got = 0, needed = 0;
    ASSERT_EQ(log_->read(EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, 1, buffer.data(), buffer.size(), got, needed), 0);
    EventRecord r;
    ASSERT_TRUE(decodeRecord(buffer.data(), got, r));
    EXPECT_EQ(r.sourceName, u"OrbisynDiagnostics");
    EXPECT_EQ(r.eventType, EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(r.eventCategory, 4);
    EXPECT_EQ(r.data, (std::vector<std::uint8_t>{9, 8}));
    // The caller gives no computer name, so EventSource has to fill it in.
    EXPECT_FALSE(r.computerName.empty());
}

// Several processes append at once: no record is lost, torn or numbered twice.
TEST_F(EventLogTest, SeveralProcessesAppendAtOnce)
{
    constexpr int kProcesses = 4, kEach = 200;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Each child opens the log for itself after the fork. An flock belongs to the open
            // file, which a forked child shares with its parent, so children using the inherited
            // log_ would not shut each other out.
            std::unique_ptr<EventLog> log;
            // A failed open counts as one failure and leaves the loop out, so the child's exit
            // status tells the parent of either kind of failure.
            int failures = EventLog::open("ObDiag", log) != ERROR_SUCCESS;
            for (int i = 0; log && i < kEach; ++i)
                failures += log->report(event(p, 16 + i % 64)) != ERROR_SUCCESS;
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(count(), std::uint32_t(kProcesses * kEach));
    const auto numbers = readAll(*log_, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ);
    ASSERT_EQ(numbers.size(), std::size_t(kProcesses * kEach));
    // Together with the size check this shows 1 to 800 without a gap or a repeat, whichever
    // process wrote each record.
    for (std::size_t i = 0; i < numbers.size(); ++i)
        ASSERT_EQ(numbers[i], i + 1);
}

// A writer killed while it keeps the log open and appends leaves every record whole
// or absent: each report that returned is there, the log reads to its end and takes
// the next record.
TEST_F(EventLogTest, AWriterKilledWhileAppendingLeavesWholeRecords)
{
    // 64 MB is far more than the writer fills before it is killed, so no record is dropped and a
    // missing one can only be a lost one.
    setLimits(64u << 20, 0);
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(done[0]);
        std::unique_ptr<EventLog> log;
        if (EventLog::open("ObDiag", log) != ERROR_SUCCESS)
            ::_exit(1);
        // The byte is sent after report() returns, so the parent's count cannot run ahead of the
        // records that are in the log.
        for (int i = 0;; ++i)  // one byte per report that returned
            if (log->report(event(i, 100 + i % 900)) != ERROR_SUCCESS || ::write(done[1], "r", 1) != 1)
                ::_exit(1);
    }
    ::close(done[1]);
    std::size_t reported = 0;
    char bytes[64];
    // Stops at 500 or a little over, as one read takes up to 64 bytes, so that the kill hits a
    // writer still at work. A writer that gave up early ends the loop with 0 and fails the check
    // below.
    for (ssize_t n; reported < 500 && (n = ::read(done[0], bytes, sizeof bytes)) > 0;)
        reported += std::size_t(n);
    ASSERT_GE(reported, 500u);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // Bytes sent before the kill are still in the pipe. This loop ends because the child is dead
    // and the parent has closed its own writing end; with that end open the read would wait for
    // ever.
    for (ssize_t n; (n = ::read(done[0], bytes, sizeof bytes)) > 0;)
        reported += std::size_t(n);
    ::close(done[0]);

    const auto numbers = readAll(*log_, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ);
    ASSERT_FALSE(numbers.empty());
    // Numbers start at 1, so the newest is at least the count of reports that returned. It can be
    // one more: killed between report() and write(), the child leaves record 501 with 500 bytes
    // sent.
    EXPECT_GE(numbers.back(), reported);
    for (std::size_t i = 0; i < numbers.size(); ++i)
        ASSERT_EQ(numbers[i], numbers.front() + i);
    // The kernel dropped the dead writer's lock along with its files, so this report can take it
    // and goes on after the last whole record.
    ASSERT_EQ(log_->report(event(1)), ERROR_SUCCESS);
    EXPECT_EQ(count(), numbers.size() + 1);
}

// A writer that died in the middle of a record leaves a torn tail; an index that lags
// behind the records is completed. Every whole record stays.
TEST_F(EventLogTest, TornTailIsCutAndLaggingIndexCompleted)
{
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(log_->report(event(i)), ERROR_SUCCESS);
    const auto folder = kv::fs::machineRoot() / "eventlog" / "OBDIAG";
    const auto torn = encodeRecord(event(9));
    {
        // The stream closes at the end of this block, which puts the half record on disk before
        // the log is opened again.
        std::ofstream records(folder / "records", std::ios::binary | std::ios::app);
        records.write(reinterpret_cast<const char*>(torn.data()), std::streamsize(torn.size() / 2));
    }
    // Now both files are wrong at once: the records file has too much at its end and the index too
    // little, so the index must be completed from the whole records and not from the torn one.
    std::filesystem::resize_file(folder / "index", std::filesystem::file_size(folder / "index") - 16);

    std::unique_ptr<EventLog> reopened;
    ASSERT_EQ(EventLog::open("ObDiag", reopened), ERROR_SUCCESS);
    EXPECT_EQ(readAll(*reopened, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ),
              (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
    // The torn record took no number, so this one is 6. It is read through log_, which was open
    // before the damage and has to notice what the other object changed.
    ASSERT_EQ(reopened->report(event(6)), ERROR_SUCCESS);
    EXPECT_EQ(readAll(*log_, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, 6), std::vector<std::uint32_t>{6});
}

// How a full log makes room, as the Windows event log does: retention 0 overwrites the
// oldest records as needed, a number of seconds only records at least that old, never
// (0xFFFFFFFF) none; a report that finds no room fails.
TEST_F(EventLogTest, FullLogFollowsRetention)
{
    // The last two rows differ by one second and fix the limit: a record exactly 86400 seconds old
    // may be overwritten, one of 86399 may not.
    const struct {
        const char* name;
        std::uint32_t retention;
        std::uint32_t ageOfOld;  // seconds between the first records and the last report
        long result;
    } cases[] = {
        {"overwrite as needed", 0, 0, ERROR_SUCCESS},
        {"never overwrite", kRetentionNever, 100000, ERROR_LOG_FILE_FULL},
        {"older than retention", 86400, 86400, ERROR_SUCCESS},
        {"younger than retention", 86400, 86399, ERROR_LOG_FILE_FULL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(log_->clear(nullptr), ERROR_SUCCESS);
        setLimits(65536, c.retention);
        const std::uint32_t start = now_;
        int reported = 0;
        // Finds how many records fit. With retention 0 the report still succeeds when the log is
        // full but the count stops growing; with the others, whose records are all new, the report
        // itself fails. Either way reported is the number that fitted, at most 58 of these in
        // 65536 bytes.
        while (log_->report(event(reported, 1000)) == ERROR_SUCCESS && count() == std::uint32_t(reported + 1))
            ++reported;
        ASSERT_GT(reported, 10);
        ASSERT_EQ(log_->clear(nullptr), ERROR_SUCCESS);  // settings take effect
        // Fills the log to the brim again, numbered from 1 and all at the same time, so that the
        // next report must find room and an oldest record above 1 means that some were dropped.
        for (int i = 0; i < reported; ++i)
            ASSERT_EQ(log_->report(event(i, 1000)), ERROR_SUCCESS);
        now_ = start + c.ageOfOld;
        const std::uint32_t before = count();
        EXPECT_EQ(log_->report(event(99, 1000)), c.result);
        std::uint32_t oldest = 0;
        log_->oldestRecord(oldest);
        if (c.result == ERROR_SUCCESS) {
            EXPECT_GT(oldest, 1u);
            // More than one record may go to make room, so the count can fall but not grow.
            EXPECT_LE(count(), before);
        } else {
            EXPECT_EQ(oldest, 1u);
            EXPECT_EQ(count(), before);
        }
        now_ = start;
    }
}

// A larger maximum size applies to the next report; a smaller one waits for the log to
// be cleared, so that changing the setting never throws records away at once.
TEST_F(EventLogTest, ChangedMaxSizeAppliesAsOnWindows)
{
    const struct {
        const char* name;
        std::uint32_t before, after;
        bool growsAtOnce;  // the next report keeps every record
    } cases[] = {
        {"larger", 64 * 1024, 256 * 1024, true},
        {"smaller", 256 * 1024, 64 * 1024, false},
    };
    // Reports until record 1 is gone and gives the count that the log then holds, which is its
    // capacity for records of this size.
    const auto fill = [&] {
        std::uint32_t oldest = 0;
        for (int i = 0; log_->oldestRecord(oldest) == ERROR_SUCCESS && oldest <= 1; ++i)
            EXPECT_EQ(log_->report(event(i, 1000)), ERROR_SUCCESS);
        return count();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setLimits(c.before, 0);
        ASSERT_EQ(log_->clear(nullptr), ERROR_SUCCESS);
        const std::uint32_t full = fill();  // the first record has just been dropped
        setLimits(c.after, 0);
        ASSERT_EQ(log_->report(event(1, 1000)), ERROR_SUCCESS);
        if (c.growsAtOnce) {
            EXPECT_EQ(count(), full + 1);
        } else {
            // The log keeps the size it has reached, though it is about four times the new
            // maximum. If full is 230, the report must leave 229 or 230 records, not the 57 or so
            // that 64 KB would hold.
            EXPECT_GE(count() + 1, full);  // room for one record, no more
            EXPECT_LE(count(), full);
            ASSERT_EQ(log_->clear(nullptr), ERROR_SUCCESS);
            // Once cleared, the log fills at a quarter of the old maximum, well below half the old
            // count.
            EXPECT_LT(fill(), full / 2);
        }
    }
}

// A log kept open goes by its settings as they are at each report, also when another
// process changed them: a smaller maximum holds the log at the size it has reached.
TEST_F(EventLogTest, AnOpenLogTakesSettingsThatAnotherProcessChanged)
{
    setLimits(256 * 1024, 0);
    ASSERT_EQ(log_->clear(nullptr), ERROR_SUCCESS);
    for (int i = 0; i < 100; ++i)  // about 110 KB
        ASSERT_EQ(log_->report(event(i, 1000)), ERROR_SUCCESS);
    // The change is made elsewhere so that log_ can learn of it only by reading the registry
    // again.
    ASSERT_TRUE(kv::testing::inAnotherProcess([] {
        Key key;
        return Key::open(Hive::LocalMachine, std::string(kEventlogKey) + "\\ObDiag", key) == 0
            && key.setDword("MaxSize", 64 * 1024) == 0;
    }));
    ASSERT_EQ(log_->report(event(100, 1000)), ERROR_SUCCESS);
    // All these records have the same length, so dropping record 1 makes just enough room for
    // number 101: 100 remain, from 2 on.
    EXPECT_EQ(count(), 100u);
    std::uint32_t oldest = 0;
    ASSERT_EQ(log_->oldestRecord(oldest), ERROR_SUCCESS);
    EXPECT_EQ(oldest, 2u);
}

// A log kept open whose folder was removed makes it again at the next report, and locks
// the lock file that others now use.
TEST_F(EventLogTest, AnOpenLogWhoseFolderWasRemovedMakesItAgain)
{
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(log_->report(event(i)), ERROR_SUCCESS);
    std::filesystem::remove_all(kv::fs::machineRoot() / "eventlog" / "OBDIAG");
    ASSERT_EQ(log_->report(event(7)), ERROR_SUCCESS);
    std::unique_ptr<EventLog> other;
    ASSERT_EQ(EventLog::open("ObDiag", other), ERROR_SUCCESS);
    // The new folder starts a new log, so the report is number 1 and not 4, and another object
    // finds it there.
    EXPECT_EQ(readAll(*other, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ), std::vector<std::uint32_t>{1});
    // Linux adds "(deleted)" to the link of a descriptor whose file is gone. An old lock, records
    // or index file still open here would mean that log_ guards or writes files nobody else can
    // see.
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string file = std::filesystem::read_symlink(fd.path(), error).string();
        EXPECT_FALSE(file.find("/eventlog/") != std::string::npos && file.ends_with("(deleted)")) << file;
    }
}

// Dropping old records keeps numbers and reads by number right, also after the files
// were rewritten, and in another object that had them open before.
TEST_F(EventLogTest, ReadsByNumberStayRightWhileOldRecordsAreDropped)
{
    setLimits(256 * 1024, 0);
    ASSERT_EQ(log_->clear(nullptr), ERROR_SUCCESS);
    // Opened before the writing, so it holds the first files while log_ replaces them by rename;
    // its later calls must move to the new ones.
    std::unique_ptr<EventLog> other;
    ASSERT_EQ(EventLog::open("ObDiag", other), ERROR_SUCCESS);
    constexpr int kRecords = 3000;  // about 3 MB through a 256 KB log
    // Counting from 1 makes i equal the record number, which the data check below relies on.
    for (int i = 1; i <= kRecords; ++i)
        ASSERT_EQ(log_->report(event(i, 1000)), ERROR_SUCCESS);
    std::uint32_t oldest = 0;
    ASSERT_EQ(other->oldestRecord(oldest), ERROR_SUCCESS);
    // At 1116 bytes or more each, at most 234 records fit in 256 KB, so the oldest is at least
    // 2767.
    EXPECT_GT(oldest, 2700u);
    std::uint32_t n = 0;
    ASSERT_EQ(other->numberOfRecords(n), ERROR_SUCCESS);
    EXPECT_EQ(oldest + n - 1, std::uint32_t(kRecords));
    // All 3000 records take over 3.3 million bytes, more than this bound of 3145728, so a file
    // that only grew and was not rewritten would fail.
    EXPECT_LE(std::filesystem::file_size(kv::fs::machineRoot() / "eventlog" / "OBDIAG" / "records"), 3u << 20);
    for (std::uint32_t number : {oldest, oldest + 7, std::uint32_t(kRecords)}) {
        std::array<std::uint8_t, 4096> buffer;
        std::uint32_t got = 0, needed = 0;
        ASSERT_EQ(other->read(EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, number, buffer.data(), buffer.size(), got, needed), 0);
        EventRecord r;
        ASSERT_TRUE(decodeRecord(buffer.data(), got, r));
        EXPECT_EQ(r.recordNumber, number);
        // The data byte is the low byte of the number, 184 for record 3000, so an index entry
        // pointing at a wrong record shows even when the number looks right.
        EXPECT_EQ(r.data[0], std::uint8_t(number));
    }
    EXPECT_EQ(readAll(*other, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, oldest - 1), std::vector<std::uint32_t>{});
}

using kv::testing::commandOutput;

// The backup is a legacy event-log file: an independent reader (libevt's evtinfo and
// evtexport) finds the records with their numbers, id, source, string and data.
TEST_F(EventLogTest, BackupIsReadByAnIndependentReader)
{
    for (int i = 0; i < 3; ++i) {
        EventRecord r = event(i, 4);
        // A line break and a doubled percent sign must come through unchanged: the log stores
        // strings and does not format them.
        r.strings = {u"Logged Date: x\nMessage 100%% done " + std::u16string(1, char16_t(u'0' + i))};
        r.data = {0xDE, 0xAD, 0xBE, std::uint8_t(i)};
        ASSERT_EQ(log_->report(r), ERROR_SUCCESS);
    }
    const auto file = root_.path() / "backup.evt";
    ASSERT_EQ(log_->backup(file), ERROR_SUCCESS);
    EXPECT_EQ(log_->backup(file), ERROR_ALREADY_EXISTS);

    const std::string info = commandOutput("evtinfo " + file.string() + " 2>&1");
    EXPECT_THAT(info, ::testing::HasSubstr("Number of records\t\t: 3"));
    const std::string exported = commandOutput("evtexport " + file.string() + " 2>&1");
    for (int i = 1; i <= 3; ++i)
        EXPECT_THAT(exported, ::testing::HasSubstr("Event number\t\t\t: " + std::to_string(i)));
    EXPECT_EQ(commandOutput("/usr/bin/python3 " KV_EVENTLOG_TEST_DIR "/read_backup.py " + file.string()),
              "1 0x01ff03e9 OrbisynDiagnostics deadbe00 Logged Date: x\nMessage 100%% done 0\n"
              "2 0x01ff03e9 OrbisynDiagnostics deadbe01 Logged Date: x\nMessage 100%% done 1\n"
              "3 0x01ff03e9 OrbisynDiagnostics deadbe02 Logged Date: x\nMessage 100%% done 2\n");
}

// Whatever the length of the computer name, and with or without a SID, strings and data,
// the independent reader finds every field where ours does.
TEST_F(EventLogTest, IndependentReaderAgreesWhateverTheComputerName)
{
    const std::vector<std::uint8_t> localSystem = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};  // S-1-5-18
    // One line per record in the form that read_backup.py prints with --names. The event id and
    // the SID are written as fixed text, so comparing these lines does not check our own decoding
    // of either; the SID is compared separately below.
    const auto describe = [](const EventRecord& r) {
        std::string line = std::to_string(r.recordNumber) + " 0x01ff03e9 " + text::utf16ToUtf8(r.sourceName) + " " +
                           text::utf16ToUtf8(r.computerName) + (r.userSid.empty() ? " - " : " S-1-5-18 ");
        char hex[3];
        for (std::uint8_t b : r.data)
            std::snprintf(hex, sizeof hex, "%02x", b), line += hex;
        line += " ";
        for (std::size_t i = 0; i < r.strings.size(); ++i)
            line += (i ? "|" : "") + text::utf16ToUtf8(r.strings[i]);
        return line + "\n";
    };
    std::string reported, ours;
    std::uint32_t number = 0;
    // The names end at byte 98, 100, 102, 104 or 106 of the record, on and off a four-byte
    // boundary, so an offset that is rounded wrongly shows up. With the SID and payload choices
    // this makes 20 records.
    for (const char16_t* computer : {u"a", u"ab", u"abc", u"abcd", u"build"})
        for (bool sid : {false, true})
            for (bool payload : {true, false}) {
                EventRecord r = event(int(number));
                // Set to the number that the log will give, so that the line made from r can be
                // compared with the one read back.
                r.recordNumber = ++number;
                r.computerName = computer;
                if (sid)
                    r.userSid = localSystem;
                if (!payload) {
                    r.strings.clear();
                    r.data.clear();
                }
                ASSERT_EQ(log_->report(r), ERROR_SUCCESS);
                reported += describe(r);

                std::array<std::uint8_t, 4096> buffer;
                std::uint32_t got = 0, needed = 0;
                ASSERT_EQ(log_->read(EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, number, buffer.data(), buffer.size(), got, needed),
                          ERROR_SUCCESS);
                EventRecord back;
                ASSERT_TRUE(decodeRecord(buffer.data(), got, back));
                EXPECT_EQ(back.userSid, r.userSid);
                ours += describe(back);
            }
    EXPECT_EQ(ours, reported);
    const auto file = root_.path() / "names.evt";
    ASSERT_EQ(log_->backup(file), ERROR_SUCCESS);
    // Error output is taken in as well, so a complaint from the script fails the comparison and is
    // shown with it.
    EXPECT_EQ(commandOutput("/usr/bin/python3 " KV_EVENTLOG_TEST_DIR "/read_backup.py " + file.string() + " --names 2>&1"), reported);
}

// A clear that fails, whether at its backup or at writing the emptied log, keeps every
// record and numbering goes on; a clear that succeeds starts again at 1.
TEST_F(EventLogTest, ClearKeepsTheRecordsWhenItFails)
{
    const auto folder = kv::fs::machineRoot() / "eventlog" / "OBDIAG";
    const struct {
        const char* name;
        const char* backup;       // file name under the root; null: no backup
        bool backupExists;
        bool newFilesBlocked;      // the emptied log cannot be written
        long result;
    } cases[] = {
        {"backup file exists", "taken.evt", true, false, ERROR_ALREADY_EXISTS},
        {"backup folder missing", "missing/x.evt", false, false, ERROR_FILE_NOT_FOUND},
        {"emptied log cannot be written", nullptr, false, true, ERROR_WRITE_FAULT},
        {"backup good, emptied log cannot be written", "kept.evt", false, true, ERROR_WRITE_FAULT},
        {"backup good", "good.evt", false, false, ERROR_SUCCESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Runs before the row's obstacle is set up, so each row starts with an empty log and its
        // three records are 1 to 3.
        ASSERT_EQ(log_->clear(nullptr), ERROR_SUCCESS);
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(log_->report(event(i)), ERROR_SUCCESS);
        std::optional<std::filesystem::path> backup;
        if (c.backup)
            backup = root_.path() / c.backup;
        if (c.backupExists)
            std::ofstream(*backup) << "x";
        if (c.newFilesBlocked) {
            // A folder of this name stands where the new records file has to be written, which
            // makes the write fail whatever the user's rights.
            ASSERT_TRUE(std::filesystem::create_directory(folder / "records.new"));
        }
        EXPECT_EQ(log_->clear(backup ? &*backup : nullptr), c.result);
        // Takes the obstacle away again, or the clear at the start of the next row would fail;
        // where there is none this does nothing.
        std::filesystem::remove(folder / "records.new");
        std::uint32_t oldest = 0;
        log_->oldestRecord(oldest);
        if (c.result == ERROR_SUCCESS) {
            EXPECT_EQ(count(), 0u);
            // Reads *backup, so a row that expects success must name a backup file.
            EXPECT_TRUE(std::filesystem::exists(*backup));
            ASSERT_EQ(log_->report(event(1)), ERROR_SUCCESS);
            log_->oldestRecord(oldest);
            EXPECT_EQ(oldest, 1u);
            EXPECT_EQ(count(), 1u);
        } else {
            EXPECT_EQ(count(), 3u);
            EXPECT_EQ(oldest, 1u);
            ASSERT_EQ(log_->report(event(4)), ERROR_SUCCESS);
            // The failed clear must not restart the numbering: the record after 1 to 3 is 4.
            EXPECT_EQ(readAll(*log_, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, 4), std::vector<std::uint32_t>{4});
        }
    }
}

}  // namespace
}  // namespace kv::eventlog
