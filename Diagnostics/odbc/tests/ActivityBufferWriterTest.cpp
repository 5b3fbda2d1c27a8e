/*
 * Runs ActivityBufferWriter on real buffer files in a temporary folder, while the clock and the
 * files' creation times come from the test. A test typically lays out files with makeFile, sets
 * now_, calls log to open and write, and then checks the file names and record counts. The fake
 * times point into the fixture, so moving now_ or editing created_ also affects a writer that
 * already exists. The cases cover when a new file starts, how its letter is chosen, bad files and
 * folders, and pruning by age and count.
 */
#include "Diagnostics/odbc/ActivityBufferWriter.h"

#include "platform/testing/TempMachineRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <set>

namespace kv::odbc {
namespace {

std::int64_t utc(int y, int mo, int d, int h, int mi)
{
    std::tm tm{};
    // tm counts years from 1900 and months from 0, so December 2026 becomes 126 and 11; timegm
    // then reads the fields as UTC whatever TZ says.
    tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d, tm.tm_hour = h, tm.tm_min = mi;
    return timegm(&tm);
}

// A clock and file creation times that the test sets.
struct FakeTimes : BufferFileTimes {
    std::int64_t Now() const override { return *now; }
    std::optional<std::int64_t> Created(const std::filesystem::path& file) const override
    {
        // Keyed by the bare file name, so the folder plays no part in the lookup; a file without
        // an entry has no known creation time.
        const auto it = created->find(file.filename().string());
        if (it == created->end())
            return std::nullopt;
        return it->second;
    }
    bool MarkCreated(const std::filesystem::path& file, std::int64_t time) override
    {
        (*created)[file.filename().string()] = time;
        return true;
    }
    std::int64_t* now;
    std::map<std::string, std::int64_t>* created;
};

class WriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With local time equal to UTC, the dates in file names agree with the values from utc()
        // on a machine in any zone; tzset makes the C library take up the change.
        setenv("TZ", "UTC", 1);
        tzset();
    }

    std::unique_ptr<ActivityBufferWriter> writer()
    {
        auto times = std::make_unique<FakeTimes>();
        times->now = &now_;
        times->created = &created_;
        return std::make_unique<ActivityBufferWriter>(std::move(times));
    }

    // Open and Write as the intake does for every record.
    HRESULT log(ActivityBufferWriter& w, std::uint16_t kind = ActivityBufferWriter::Hourly, int countValue = 12,
                bool agePruning = false)
    {
        // A countValue of 0 switches count pruning off; the default of 12 is more files than these
        // tests create.
        const HRESULT hr =
            w.Open(folder_, false, kind, agePruning, ActivityBufferWriter::Days, 1, countValue != 0, countValue);
        // Stopping here lets a test see the code from Open instead of one from a later Write.
        if (FAILED(hr))
            return hr;
        ActivityRecord r;
        r.SetMessageText(u"Transfer to ZMT-1 started");
        return w.Write(r);
    }

    // A valid buffer file with `records` records, made at `created`.
    void makeFile(const std::string& name, std::int64_t created, int records = 0)
    {
        // The fixture itself does not create the folder, so a test that skips this helper can
        // check that the writer does.
        std::filesystem::create_directories(folder_);
        LgeDbfFile file(folder_ / name);
        ASSERT_TRUE(file.Create(1, 1, kv::dbf::ModeWrite | kv::dbf::ModeCreate));
        for (int i = 0; i < records; ++i) {
            ActivityRecord r;
            ASSERT_TRUE(file.AppendRecord(&r));
            ASSERT_TRUE(file.Flush(kv::dbf::ModeReadWrite));
        }
        // Backdates the file in the map only; the real file's times stay as they are.
        created_[name] = created;
    }

    std::uint32_t recordsIn(const std::string& name)
    {
        LgeDbfFile file(folder_ / name);
        // A missing or unreadable file also gives 0, so only a nonzero count proves that the file
        // opened.
        return file.OpenExisting(1, 0, kv::dbf::ModeRead) ? file.RecordCount() : 0;
    }

    std::set<std::string> files()
    {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder_))
            names.insert(e.path().filename().string());
        return names;
    }

    // Must stay ahead of folder_, whose initializer uses it; members are initialized in
    // declaration order.
    kv::testing::TempMachineRoot root_;
    std::filesystem::path folder_ = root_.path() / "Buffer" / "Activity";
    std::int64_t now_ = utc(2026, 12, 15, 10, 5);
    std::map<std::string, std::int64_t> created_;
};

TEST_F(WriterTest, FirstRecordCreatesTodaysFileA)
{
    auto w = writer();
    ASSERT_EQ(log(*w), S_OK);
    EXPECT_EQ(files(), std::set<std::string>{"20261215AI.DAT"});
    EXPECT_EQ(recordsIn("20261215AI.DAT"), 1u);
    EXPECT_EQ(created_["20261215AI.DAT"], now_);
}

TEST_F(WriterTest, HourlyFilesStartWithTheHour)
{
    // Only six minutes before now_, but in the previous clock hour: the hour decides, not the
    // elapsed time. At 10:06 the B file from 10:05 is still current and gets the second record.
    makeFile("20261215AI.DAT", utc(2026, 12, 15, 9, 59), 1);
    auto w = writer();
    ASSERT_EQ(log(*w), S_OK);
    EXPECT_EQ(w->CurrentName(), "20261215BI.DAT");
    now_ = utc(2026, 12, 15, 10, 6);
    ASSERT_EQ(log(*w), S_OK);
    EXPECT_EQ(w->CurrentName(), "20261215BI.DAT");
    EXPECT_EQ(recordsIn("20261215BI.DAT"), 2u);
    EXPECT_EQ(recordsIn("20261215AI.DAT"), 1u);
}

TEST_F(WriterTest, DailyFilesStartAfterMidnight)
{
    // Fifteen hours old at 23:59 yet still in use, since the day is the same; one minute later the
    // new date starts again at A.
    makeFile("20261214CI.DAT", utc(2026, 12, 14, 8, 0), 1);
    auto w = writer();
    now_ = utc(2026, 12, 14, 23, 59);
    ASSERT_EQ(log(*w, ActivityBufferWriter::Daily), S_OK);
    EXPECT_EQ(w->CurrentName(), "20261214CI.DAT");
    now_ = utc(2026, 12, 15, 0, 0);
    ASSERT_EQ(log(*w, ActivityBufferWriter::Daily), S_OK);
    EXPECT_EQ(w->CurrentName(), "20261215AI.DAT");
}

TEST_F(WriterTest, LettersAdvanceUpToZWhichSticks)
{
    const struct {
        char newest;
        const char* next;
    } cases[] = {{'A', "20261215BI.DAT"}, {'Y', "20261215ZI.DAT"}, {'Z', "20261215ZI.DAT"}};
    for (const auto& c : cases) {
        // Each case needs an empty folder and map, or the files of the case before would compete
        // for newest.
        std::filesystem::remove_all(folder_);
        created_.clear();
        // Made at 9:00 with the clock at 10:05, so a new file is due in every case; after Z there
        // is no further letter, and the existing file is used again.
        makeFile(std::string("20261215") + c.newest + "I.DAT", utc(2026, 12, 15, 9, 0), 1);
        auto w = writer();
        ASSERT_EQ(log(*w), S_OK) << c.newest;
        EXPECT_EQ(w->CurrentName(), c.next) << c.newest;
    }
    EXPECT_EQ(recordsIn("20261215ZI.DAT"), 2u) << "records go on into the Z file";
}

TEST_F(WriterTest, AnInvalidNewestFileStartsTheNextLetter)
{
    // Both files belong to the current hour, so the clock alone asks for no new file. The
    // unreadable B does, and the writer moves on to C instead of going back to the valid A.
    makeFile("20261215AI.DAT", utc(2026, 12, 15, 10, 1), 1);
    std::ofstream(folder_ / "20261215BI.DAT") << "not a table";
    created_["20261215BI.DAT"] = utc(2026, 12, 15, 10, 2);
    auto w = writer();
    ASSERT_EQ(log(*w), S_OK);
    EXPECT_EQ(w->CurrentName(), "20261215CI.DAT");
    EXPECT_EQ(recordsIn("20261215CI.DAT"), 1u);
}

TEST_F(WriterTest, AFileThatCannotBeOpenedLeavesNoFileToWriteTo)
{
    std::filesystem::create_directories(folder_);
    // Z has no successor, so the writer cannot step past this unreadable file as it does for B
    // above.
    std::ofstream(folder_ / "20261215ZI.DAT") << "not a table";
    created_["20261215ZI.DAT"] = utc(2026, 12, 15, 9, 0);
    auto w = writer();
    EXPECT_EQ(log(*w), kBufferNoFileOpen);
    EXPECT_FALSE(w->HasOpenFile());
}

TEST_F(WriterTest, FolderWithADeviceNameCannotBeCreated)
{
    // Neither lower case nor an extension hides a device name, and a bar is refused as well. The
    // second check shows that a refusal leaves no partly made path behind.
    for (const char* name : {"CON", "lpt1", "Prn.txt", "bad|name"}) {
        folder_ = root_.path() / name / "Activity";
        auto w = writer();
        EXPECT_EQ(log(*w), kBufferFolderMissing) << name;
        EXPECT_FALSE(std::filesystem::exists(root_.path() / name)) << name;
    }
}

TEST_F(WriterTest, AVanishedFolderIsMadeAgainAndTheRecordKept)
{
    auto w = writer();
    ASSERT_EQ(log(*w), S_OK);
    std::filesystem::remove_all(folder_);
    ActivityRecord r;
    // Calls Write without another Open, so Write itself has to restore the folder and file. The
    // count of 1 is the new record alone; the first went with the folder.
    ASSERT_EQ(w->Write(r), S_OK);
    EXPECT_EQ(recordsIn("20261215AI.DAT"), 1u);
}

TEST_F(WriterTest, CutoffDates)
{
    // Days roll back over month and year ends: 1 March minus 2 gives 27 February in 2026 but 28
    // February in leap year 2028. Months keep the day unless the target month is shorter, so 31
    // March minus 1 month gives 28 or 29 February. Two-digit years wrap from 0 to 99.
    const struct {
        BufferDate today;
        bool fourDigits;
        int amount;
        std::uint16_t unit;
        BufferDate cutoff;
    } cases[] = {
        {{2026, 3, 1}, true, 2, ActivityBufferWriter::Days, {2026, 2, 27}},
        {{2028, 3, 1}, true, 2, ActivityBufferWriter::Days, {2028, 2, 28}},
        {{2026, 3, 10}, true, 3, ActivityBufferWriter::Days, {2026, 3, 7}},
        {{2026, 1, 1}, true, 1, ActivityBufferWriter::Days, {2025, 12, 31}},
        {{0, 1, 1}, false, 2, ActivityBufferWriter::Days, {99, 12, 30}},
        {{24, 3, 5}, false, 6, ActivityBufferWriter::Days, {24, 2, 28}},
        {{2026, 3, 31}, true, 1, ActivityBufferWriter::Months, {2026, 2, 28}},
        {{2028, 3, 31}, true, 1, ActivityBufferWriter::Months, {2028, 2, 29}},
        {{2026, 3, 15}, true, 3, ActivityBufferWriter::Months, {2025, 12, 15}},
        {{2026, 3, 15}, true, 0, ActivityBufferWriter::Days, {2026, 3, 15}},
    };
    for (const auto& c : cases) {
        const BufferDate d = ActivityBufferWriter::CutoffDate(c.today, c.fourDigits, c.amount, c.unit);
        EXPECT_EQ(d, c.cutoff) << c.today.year << "-" << c.today.month << "-" << c.today.day << " minus " << c.amount;
    }
}

TEST_F(WriterTest, AgePruningKeepsOnlyRecentDates)
{
    // One day before 1 March 2026 is 28 February; a file of the cutoff date itself stays and older
    // ones go, whatever their letter. Count pruning is off, so age alone decides.
    now_ = utc(2026, 3, 1, 10, 5);
    makeFile("20260226AI.DAT", utc(2026, 2, 26, 1, 0));
    makeFile("20260227ZI.DAT", utc(2026, 2, 27, 1, 0));
    makeFile("20260228AI.DAT", utc(2026, 2, 28, 1, 0));
    makeFile("20260301AI.DAT", utc(2026, 3, 1, 10, 1));
    auto w = writer();
    ASSERT_EQ(log(*w, ActivityBufferWriter::Hourly, 0, true), S_OK);
    EXPECT_EQ(files(), (std::set<std::string>{"20260228AI.DAT", "20260301AI.DAT"}));
}

TEST_F(WriterTest, CountPruningDeletesTheOldestButNeverTheCurrentFile)
{
    for (int i = 0; i < 6; ++i)
        makeFile(std::string("20261215") + static_cast<char>('A' + i) + "I.DAT", utc(2026, 12, 15, 10, i));
    auto w = writer();
    // F was made at 10:05, in the current hour, so it stays current and no new file joins the six.
    // A limit of 3 then leaves C, D and E beside it.
    ASSERT_EQ(log(*w, ActivityBufferWriter::Hourly, 3), S_OK);
    EXPECT_EQ(w->CurrentName(), "20261215FI.DAT");
    EXPECT_EQ(files(), (std::set<std::string>{"20261215CI.DAT", "20261215DI.DAT", "20261215EI.DAT", "20261215FI.DAT"}));

    // The current file is the oldest: nothing more goes.
    created_["20261215FI.DAT"] = utc(2026, 12, 15, 9, 0);
    // Called directly, so that no new Open can choose another current file first.
    w->DeleteOldestFiles(3);
    EXPECT_EQ(files().size(), 4u);
}

// Where the file system keeps no birth time the writer still knows when a file began.
TEST_F(WriterTest, CreationTimeIsKeptWithTheFile)
{
    std::filesystem::create_directories(folder_);
    const auto path = folder_ / "20261215AI.DAT";
    std::ofstream(path) << "x";
    // The real class, not the fake, since the stored mark is what is tested; appending afterwards
    // must not disturb it.
    BufferFileTimes times;
    if (!times.MarkCreated(path, 1234567890))
        GTEST_SKIP() << "no extended attributes here";
    std::ofstream(path, std::ios::app) << "more";
    EXPECT_EQ(times.Created(path), 1234567890);
}

}  // namespace
}  // namespace kv::odbc
