// The intake of the database adaptor: each item of a chain becomes one buffered record
// with its identifiers, sequence, times and fields; the settings are read again for every
// item; the write queue is bounded; the export of the process is shared by the adaptors.
#include "Diagnostics/odbc/AdaptorLog.h"
#include "Diagnostics/odbc/ODBCAdaptor.h"
#include "Diagnostics/odbc/SharedExport.h"
#include "IntakeFixture.h"
#include "platform/text/Utf.h"
#include "platform/threads/Event.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <set>
#include <sys/resource.h>
#include <thread>

namespace kv::odbc {
namespace {

using kv::com::Bstr;
using kv::com::ComPtr;
using testing::BufferedRecords;
using testing::FakeItem;
using testing::MakeItem;

// Log items and records go into the buffer files here and are read back from those files, so the
// intake is judged without a database. The fixture's tests send items through the adaptor, which
// loads the settings file for each one; the queue and file tests drive IntakeWriter directly, some
// under a file size limit that acts like a full disk. The buffer folder, the settings file and the
// diagnostics sink are shared by the whole process, so a test that repeats cases empties the
// folder first, and one that sets a sink removes it before its locals go.
constexpr std::u16string_view kNoParent = u"00000000-0000-0000-0000-000000000000";

// The adaptor is made before SetUp writes the settings, which works because it loads them per item
// and not when it is made. A failed save stops the test before its body runs.
class IntakeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SaveSettings(SettingsFilePath(), testing::IntakeSettings())); }

    HRESULT log(IUnknown* item) { return adaptor_->LogItem(item); }

    static std::string text(const char16_t* field) { return kv::text::utf16ToUtf8(field); }

    ComPtr<ODBCAdaptor> adaptor_ = kv::com::make<ODBCAdaptor>();
};

// Accepts 36 characters of upper-case hexadecimal digits with dashes at 8, 13, 18 and 23, that is
// groups of 8, 4, 4, 4 and 12. Lower-case digits are rejected.
bool isRecordId(const std::string& id)
{
    if (id.size() != 36)
        return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? id[i] != '-' : !(std::isdigit(static_cast<unsigned char>(id[i])) || (id[i] >= 'A' && id[i] <= 'F')))
            return false;
    }
    return true;
}

// Sequence 0 and the all-zero parent mark an item without children; the items of a chain count
// from 1 instead.
TEST_F(IntakeTest, ALoneItemIsOneRecordWithSequenceZeroAndNoParent)
{
    ASSERT_EQ(log(MakeItem(46000.25, u"Transfer to ZMT-1 started")->unknown()), S_OK);
    const auto records = BufferedRecords();
    ASSERT_EQ(records.size(), 1u);
    const ActivityRecord& r = records[0];
    EXPECT_TRUE(isRecordId(text(r.RecordID))) << text(r.RecordID);
    EXPECT_EQ(r.ParentID, kNoParent);
    EXPECT_EQ(r.SequenceNumber, 0);
    EXPECT_EQ(r.TimeStmp, 46000.25);
    EXPECT_EQ(r.ChainTime, 46000.25);
    EXPECT_EQ(std::u16string_view(r.MessageText), u"Transfer to ZMT-1 started");
    EXPECT_EQ(r.Audience, 8);
    EXPECT_EQ(r.Severity, 4);
    EXPECT_EQ(r.Verbosity, 2);
    EXPECT_EQ(std::u16string_view(r.Location), u"SIM-1");
    EXPECT_EQ(std::u16string_view(r.Provider), u"ZMT-1 Flash");
    EXPECT_EQ(std::u16string_view(r.UserID), u"op1");
    EXPECT_EQ(std::u16string_view(r.UserFullName), u"Operator One");
}

// Each record of the chain carries the head's RecordID as its ParentID, the head itself included,
// and the head's time as ChainTime, while TimeStmp stays the item's own.
TEST_F(IntakeTest, AChainOfThreeIsNumberedFromOneUnderItsHeadWithTheHeadsTime)
{
    auto head = MakeItem(46000.25, u"Update of ZMT-1 failed");
    auto second = MakeItem(46000.5, u"Block 3 refused");
    auto third = MakeItem(46000.75, u"Device reset");
    second->child = third->unknown();
    head->child = second->unknown();
    ASSERT_EQ(log(head->unknown()), S_OK);
    const auto records = BufferedRecords();
    ASSERT_EQ(records.size(), 3u);
    const std::u16string headId = records[0].RecordID;
    const DATE stamps[] = {46000.25, 46000.5, 46000.75};
    const std::u16string_view texts[] = {u"Update of ZMT-1 failed", u"Block 3 refused", u"Device reset"};
    for (int i = 0; i < 3; ++i) {
        const ActivityRecord& r = records[static_cast<std::size_t>(i)];
        SCOPED_TRACE(i);
        EXPECT_TRUE(isRecordId(text(r.RecordID)));
        EXPECT_EQ(r.SequenceNumber, i + 1);
        EXPECT_EQ(r.ParentID, headId);
        EXPECT_EQ(r.ChainTime, 46000.25);
        EXPECT_EQ(r.TimeStmp, stamps[i]);
        EXPECT_EQ(std::u16string_view(r.MessageText), texts[i]);
    }
    EXPECT_NE(records[1].RecordID, headId);
    // Both fields are character arrays, which would be compared by address; the views compare the
    // text. In the check above, headId is a string already.
    EXPECT_NE(std::u16string_view(records[2].RecordID), std::u16string_view(records[1].RecordID));
}

// How single fields of an item reach the record.
TEST_F(IntakeTest, FieldsAsTheRecordStoresThem)
{
    struct Case {
        const char* name;
        void (*change)(FakeItem&);
        void (*check)(const ActivityRecord&);
    };
    // Percent signs are doubled before the text is cut, so 200 of them become 400 and then the 254
    // that fit. The lambdas capture nothing because the members are plain function pointers.
    const Case cases[] = {
        {"percent doubled", [](FakeItem& i) { i.description = u"50% of ZMT-1 done"; },
         [](const ActivityRecord& r) { EXPECT_EQ(std::u16string_view(r.MessageText), u"50%% of ZMT-1 done"); }},
        {"doubled, then cut", [](FakeItem& i) { i.description = std::u16string(200, u'%'); },
         [](const ActivityRecord& r) { EXPECT_EQ(std::u16string_view(r.MessageText), std::u16string(254, u'%')); }},
        {"no description", [](FakeItem& i) { i.description.reset(); },
         [](const ActivityRecord& r) { EXPECT_EQ(r.MessageText[0], 0); }},
        {"16-bit numbers sign-extended",
         [](FakeItem& i) {
             // The low 16 bits are kept and read as signed: 65535 is 0xFFFF and gives -1, 0x10002
             // gives 2, and 65533 is 0xFFFD and gives -3.
             i.params[u"audience"] = kv::com::Variant(std::int32_t{65535});
             i.params[u"severity"] = kv::com::Variant(std::int32_t{0x10002});
             i.params[u"verbosity"] = kv::com::Variant(std::int32_t{65533});
         },
         [](const ActivityRecord& r) {
             EXPECT_EQ(r.Audience, -1);
             EXPECT_EQ(r.Severity, 2);
             EXPECT_EQ(r.Verbosity, -3);
         }},
        {"empty user description", [](FakeItem& i) { i.params[u"userdescription"] = kv::com::Variant(); },
         [](const ActivityRecord& r) { EXPECT_EQ(r.UserFullName[0], 0); }},
        {"texts cut by their fields",
         [](FakeItem& i) {
             // The text has 30 characters, of which the field keeps the first 15.
             i.params[u"location"] = kv::com::Variant(std::u16string_view(u"SIM-1 line 7 cell 12 station 4"));
         },
         [](const ActivityRecord& r) { EXPECT_EQ(std::u16string_view(r.Location), u"SIM-1 line 7 ce"); }},
        {"fields that cannot be read",
         [](FakeItem& i) {
             for (const char16_t* name : {u"datetime", u"audience", u"location", u"username", u"userdescription"})
                 i.params.erase(name);
         },
         [](const ActivityRecord& r) {
             // A date that cannot be read stays 0, while one that is read as 0 is replaced by the
             // current time, as the test of the zero date shows.
             EXPECT_EQ(r.TimeStmp, 0.0);
             EXPECT_EQ(r.ChainTime, 0.0);
             EXPECT_EQ(r.Audience, 0);
             EXPECT_EQ(r.Severity, 4);
             EXPECT_EQ(r.Location[0], 0);
             EXPECT_EQ(r.UserID[0], 0);
             EXPECT_EQ(r.UserFullName[0], 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the records of the earlier cases would be counted too. The adaptor lives on
        // across the cases, so it must cope with its folder disappearing between items.
        std::filesystem::remove_all(BufferFolder());
        auto item = MakeItem(46000.25, u"Transfer to ZMT-1 started");
        c.change(*item);
        ASSERT_EQ(log(item->unknown()), S_OK);
        const auto records = BufferedRecords();
        ASSERT_EQ(records.size(), 1u);
        c.check(records[0]);
    }
}

// Items logged from several threads at once: while one writes, the others queue, and every
// record reaches the buffer file once, the last ones when the adaptor goes.
TEST_F(IntakeTest, ItemsFromSeveralThreadsAreEachWrittenOnce)
{
    // With 160 items in all the queue cannot reach the 501 at which it refuses records, so each
    // call must succeed.
    constexpr int kThreads = 4, kItems = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kItems; ++i) {
                // Numbers do not overlap between threads: thread 2 writes 80 to 119.
                auto item = MakeItem(46000.25, kv::text::utf8ToUtf16("TEST-1 " + std::to_string(t * kItems + i)));
                EXPECT_EQ(log(item->unknown()), S_OK);
            }
        });
    for (auto& t : threads)
        t.join();
    // Releasing the adaptor writes what is still queued; reading the files before this could miss
    // records.
    adaptor_ = nullptr;
    std::set<std::u16string> texts, ids;
    for (const auto& r : BufferedRecords()) {
        texts.insert(r.MessageText);
        ids.insert(r.RecordID);
    }
    EXPECT_EQ(texts.size(), std::size_t{kThreads * kItems});
    EXPECT_EQ(ids.size(), std::size_t{kThreads * kItems});
    // The sets show that no text and no RecordID is missing or shared; only the plain count shows
    // that no record was written twice.
    EXPECT_EQ(BufferedRecords().size(), std::size_t{kThreads * kItems});
}

TEST_F(IntakeTest, ADateOfZeroIsTheCurrentLocalTime)
{
    const DATE before = localDateFromSeconds(systemSeconds());
    ASSERT_EQ(log(MakeItem(0.0, u"Undated")->unknown()), S_OK);
    const DATE after = localDateFromSeconds(systemSeconds());
    const auto records = BufferedRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_GE(records[0].TimeStmp, before);
    EXPECT_LE(records[0].TimeStmp, after);
    EXPECT_GE(records[0].ChainTime, before);
    EXPECT_LE(records[0].ChainTime, after);
}

TEST_F(IntakeTest, AMemberThatIsNoItemFailsAndKeepsWhatCameBefore)
{
    // A real COM object that does not offer the log item interface, so the failure comes from the
    // interface query and not from a bad pointer.
    ComPtr<ICreateErrorInfo> notAnItem;
    ASSERT_EQ(CreateErrorInfo(notAnItem.put()), S_OK);
    auto head = MakeItem(46000.25, u"Head");
    head->child = notAnItem;
    EXPECT_EQ(log(head->unknown()), E_FAIL);
    const auto records = BufferedRecords();
    ASSERT_EQ(records.size(), 1u);
    // Numbered 1 and not 0, because the head has a child even though that child is unusable.
    // E_FAIL therefore does not mean that nothing was stored.
    EXPECT_EQ(records[0].SequenceNumber, 1);
    EXPECT_EQ(std::u16string_view(records[0].MessageText), u"Head");

    std::filesystem::remove_all(BufferFolder());
    EXPECT_EQ(log(nullptr), E_FAIL);
    EXPECT_TRUE(BufferedRecords().empty());
}

// The settings file is read again for every item: a file that lacks a value refuses the
// item and writes nothing; once it is whole again, items are taken.
TEST_F(IntakeTest, EveryItemReadsTheSettingsAndAnIncompleteFileRefusesIt)
{
    ASSERT_EQ(log(MakeItem(46000.25, u"First")->unknown()), S_OK);
    for (const char* missing : {"PeriodicCreateFrequency", "TableName", "AfterMaxFiles"}) {
        SCOPED_TRACE(missing);
        std::ifstream in(SettingsFilePath());
        std::string kept;
        // Copies the file without the line of the missing value. The equals sign is part of the
        // match, so a longer name with the same start is kept.
        for (std::string line; std::getline(in, line);)
            if (line.rfind(std::string(missing) + "=", 0) != 0)
                kept += line + "\n";
        in.close();
        // The temporary stream is closed at the end of the statement, so the whole text is in the
        // file before the next item reads the settings.
        std::ofstream(SettingsFilePath()) << kept;
        EXPECT_EQ(log(MakeItem(46000.5, u"Refused")->unknown()), E_FAIL);
        ComPtr<IEnumUnknown> reader;
        EXPECT_EQ(adaptor_->ReadMessages(1033, nullptr, nullptr, reader.put()), E_FAIL);
        ASSERT_TRUE(SaveSettings(SettingsFilePath(), testing::IntakeSettings()));
    }
    std::filesystem::remove(SettingsFilePath());
    EXPECT_EQ(log(MakeItem(46000.5, u"Refused")->unknown()), E_FAIL);
    ASSERT_TRUE(SaveSettings(SettingsFilePath(), testing::IntakeSettings()));
    ASSERT_EQ(log(MakeItem(46000.75, u"Last")->unknown()), S_OK);
    const auto records = BufferedRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(std::u16string_view(records[0].MessageText), u"First");
    EXPECT_EQ(std::u16string_view(records[1].MessageText), u"Last");
}

TEST(BufferSettingsTest, ScheduleAgeAndCountFromTheSettings)
{
    struct Case {
        int frequency, afterMaxFiles;
        bool agePruning;
        int ageValue;
        bool countPruning;
    };
    // For frequency 0 the count is in hours and the age fits hours / 24 + 1: 12 and 0 give 1, 48
    // gives 3. Frequency 1 takes the count as days directly. The others prune by count, and
    // ageValue is 10 whatever the count.
    const Case cases[] = {
        {0, 12, true, 1, false},  // hourly: today and yesterday
        {0, 48, true, 3, false},  {0, 0, true, 1, false},  {1, 12, true, 12, false},
        {2, 7, false, 10, true},  {3, 4, false, 10, true}, {5, 12, false, 10, true},
    };
    for (const Case& c : cases) {
        AdaptorSettings s;
        s.PeriodicCreateFrequency = c.frequency;
        s.AfterMaxFiles = c.afterMaxFiles;
        BufferSettings b;
        ApplyFileSettings(s, b);
        SCOPED_TRACE(std::to_string(c.frequency) + " " + std::to_string(c.afterMaxFiles));
        EXPECT_EQ(b.scheduleKind, c.frequency);
        EXPECT_EQ(b.agePruning, c.agePruning);
        EXPECT_EQ(b.ageValue, c.ageValue);
        EXPECT_EQ(b.countPruning, c.countPruning);
        EXPECT_EQ(b.countValue, c.afterMaxFiles);
        EXPECT_EQ(b.ageUnit, ActivityBufferWriter::Days);
        EXPECT_TRUE(b.fourDigitYear);
        EXPECT_FALSE(b.noSchedule);
    }
}

// Only the RecordID is filled in, which is enough to follow a record through queue and file. The
// caller passes ownership on to the writer.
std::unique_ptr<ActivityRecord> numbered(int n)
{
    auto r = std::make_unique<ActivityRecord>();
    const std::string id = "TEST-1-" + std::to_string(n);
    r->SetRecordID(kv::text::utf8ToUtf16(id));
    return r;
}

std::vector<std::string> bufferedIds()
{
    std::vector<std::string> ids;
    for (const auto& r : BufferedRecords())
        ids.push_back(kv::text::utf16ToUtf8(r.RecordID));
    return ids;
}

// The queue takes records up to and including the 501st, then refuses them until fewer
// than 490 wait.
TEST(IntakeQueueTest, StopsPastFiveHundredAndResumesBelowFourHundredNinety)
{
    IntakeWriter writer;
    BufferSettings settings;
    settings.folder = BufferFolder();
    ASSERT_EQ(writer.ApplyBufferSettings(settings), S_OK);
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(writer.QueueRecord(numbered(i)), 1);
    EXPECT_FALSE(writer.QueueFull());
    EXPECT_EQ(writer.QueueRecord(numbered(500)), 1);  // 500 queued: taken, and now full
    EXPECT_TRUE(writer.QueueFull());
    EXPECT_EQ(writer.Queued(), 501u);
    struct Step {
        std::size_t queuedBefore;
        int taken;
        bool fullAfter;
    };
    // Each write call takes the new record and four queued ones.
    const Step steps[] = {{501, 0, true}, {497, 0, true}, {493, 0, true}, {489, 1, false}, {486, 1, false}};
    // The gap between 501 and 490 keeps the queue from switching at every record. At 493 a record
    // is still refused; after the next write 489 wait, the record is taken and makes 490, and
    // writing four leaves 486.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.queuedBefore);
        ASSERT_EQ(writer.Queued(), s.queuedBefore);
        EXPECT_EQ(writer.QueueRecord(numbered(1000)), s.taken);
        EXPECT_EQ(writer.QueueFull(), s.fullAfter);
        EXPECT_EQ(writer.Queued(), s.queuedBefore + static_cast<std::size_t>(s.taken));
        EXPECT_EQ(writer.WriteNow(numbered(2000)), S_OK);
        ASSERT_EQ(writer.Queued(), s.queuedBefore + static_cast<std::size_t>(s.taken) - 4);
        if (s.taken)
            break;
    }
    EXPECT_EQ(writer.QueueRecord(nullptr), 0);
    EXPECT_EQ(writer.WriteOrQueue(nullptr), E_POINTER);
}

TEST(IntakeQueueTest, OneCallWritesFiveOldestFirstAndTeardownWritesTheRest)
{
    {
        IntakeWriter writer;
        BufferSettings settings;
        settings.folder = BufferFolder();
        ASSERT_EQ(writer.ApplyBufferSettings(settings), S_OK);
        for (int i = 1; i <= 7; ++i)
            ASSERT_EQ(writer.QueueRecord(numbered(i)), 1);
        // The new record goes first and then the four oldest queued ones, five in all; records 5
        // to 7 wait.
        EXPECT_EQ(writer.WriteOrQueue(numbered(100)), S_OK);
        EXPECT_EQ(bufferedIds(),
                  (std::vector<std::string>{"TEST-1-100", "TEST-1-1", "TEST-1-2", "TEST-1-3", "TEST-1-4"}));
        EXPECT_EQ(writer.Queued(), 3u);
        // The mark of a running write must be cleared again, or later calls would only queue their
        // records.
        EXPECT_FALSE(writer.Writing());
    }
    // A record once taken is never lost: the queue is written when the writer goes.
    EXPECT_EQ(bufferedIds(), (std::vector<std::string>{"TEST-1-100", "TEST-1-1", "TEST-1-2", "TEST-1-3", "TEST-1-4",
                                                       "TEST-1-5", "TEST-1-6", "TEST-1-7"}));
}

// Buffer files cannot grow past `bytes` while it lives, as on a full disk: writes past the
// limit fail with EFBIG (SIGXFSZ is ignored meanwhile).
class FileSizeLimit {
public:
    // The limit applies to the whole process, so the object should live only as long as the
    // failing writes. Only the soft limit is lowered; the hard limit stays, so the destructor can
    // raise the soft one again without privileges.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // By default SIGXFSZ ends the process, so it is ignored before the limit takes effect.
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        // The old handler comes back only after the limit is lifted, so no write meets the lowered
        // limit with the default action in place.
        std::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
};

// A buffer file is the header, the counted records and one byte as end mark. Five records make 449
// + 5 * 724 + 1 = 4070 bytes.
constexpr std::uintmax_t kHeader = 449, kRecord = 724;

std::filesystem::path onlyBufferFile()
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(BufferFolder()))
        if (entry.path().extension() == ".DAT")
            files.push_back(entry.path());
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? std::filesystem::path() : files.front();
}

// Holds `records` records and ends with 0x1A, nothing more.
void expectWhole(const std::filesystem::path& file, std::uintmax_t records)
{
    // The exact size rules out leftovers behind the records, and the last byte shows that the end
    // mark is in place.
    EXPECT_EQ(std::filesystem::file_size(file), kHeader + records * kRecord + 1);
    std::ifstream in(file, std::ios::binary);
    in.seekg(-1, std::ios::end);
    EXPECT_EQ(in.get(), 0x1A);
}

// Storage trouble is logged when it begins and when it ends, not per item: three refusals give one
// line, the first success after them one more, and the second success none.
TEST_F(IntakeTest, AnItemThatCannotBeStoredIsRefusedAndTheChangeIsLoggedOnce)
{
    AdaptorSettings settings = testing::IntakeSettings();
    settings.PeriodicCreateFrequency = 5;  // no new file by the clock during the test
    ASSERT_TRUE(SaveSettings(SettingsFilePath(), settings));
    std::vector<std::u16string> logged;
    SetDiagnosticsSink([&](std::u16string_view text) { logged.emplace_back(text); });
    const auto item = [](int n) { return MakeItem(46000.5, kv::text::utf8ToUtf16(std::to_string(n))); };
    {
        // Room for five records and a part of the sixth.
        FileSizeLimit full(kHeader + 5 * kRecord + 1 + 300);
        // The limit is 4370 bytes: five records need 4070 and six need 4794, so items 1 to 5 fit
        // and 6 to 8 fail.
        for (int n = 1; n <= 8; ++n)
            EXPECT_EQ(log(item(n)->unknown()), n <= 5 ? S_OK : kBufferWriteFailed) << n;
    }
    ASSERT_EQ(logged.size(), 1u);
    const std::string message = kv::text::utf16ToUtf8(logged[0]);
    EXPECT_EQ(message.rfind("Log items cannot be stored in the buffer folder <" + BufferFolder().string() +
                                "> and are refused: ",
                            0),
              0u)
        << message;
    EXPECT_NE(message.find(std::strerror(EFBIG)), std::string::npos) << message;
    // The part of the sixth record that reached the file is gone again.
    expectWhole(onlyBufferFile(), 5);

    EXPECT_EQ(log(item(9)->unknown()), S_OK);
    EXPECT_EQ(log(item(10)->unknown()), S_OK);
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[1], u"Log items are stored in the buffer folder <" +
                             kv::text::utf8ToUtf16(BufferFolder().string()) + u"> again.");
    std::vector<std::string> texts;
    for (const auto& r : BufferedRecords())
        texts.push_back(text(r.MessageText));
    // Items 6 to 8 do not turn up later: their callers were told of the failure, so they are not
    // queued.
    EXPECT_EQ(texts, (std::vector<std::string>{"1", "2", "3", "4", "5", "9", "10"}));
    SetDiagnosticsSink({});
}

// A kill in the middle of a write leaves a part of a record after the counted ones; the
// writer cuts it when it next opens the file.
TEST(IntakeBufferFileTest, WhatFollowsTheCountedRecordsIsCutWhenTheFileIsNextOpened)
{
    const struct {
        const char* name;
        std::uintmax_t keep;  // bytes of the clean file kept before the tail
        std::string tail;
        bool cut;
    } cases[] = {
        {"nothing after the end mark", kHeader + 2 * kRecord + 1, "", false},
        {"a part of a record over the end mark", kHeader + 2 * kRecord, std::string(300, 'x'), true},
        {"a part of a record after the end mark", kHeader + 2 * kRecord + 1, std::string(300, 'x'), true},
        {"one byte of a record and no end mark", kHeader + 2 * kRecord, " ", true},
        {"a whole record the header does not count", kHeader + 2 * kRecord, std::string(kRecord, 'x'), true},
    };
    // In the case of one byte and no end mark the file has the same size as an intact one, 1898
    // bytes, so the size alone cannot reveal the tail. The whole uncounted record is cut too,
    // because the count in the header decides.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(BufferFolder());
        BufferSettings settings;
        settings.folder = BufferFolder();
        // Without a schedule the second writer goes on in the same file, which the final check of
        // three records needs.
        settings.noSchedule = true;
        {
            // The braces end the first writer before the file is changed from outside, so it no
            // longer works on the file.
            IntakeWriter writer;
            ASSERT_EQ(writer.ApplyBufferSettings(settings), S_OK);
            ASSERT_EQ(writer.WriteNow(numbered(1)), S_OK);
            ASSERT_EQ(writer.WriteNow(numbered(2)), S_OK);
        }
        const auto file = onlyBufferFile();
        std::filesystem::resize_file(file, c.keep);
        std::ofstream(file, std::ios::binary | std::ios::app) << c.tail;
        const auto before = std::filesystem::file_size(file);
        IntakeWriter writer;
        ASSERT_EQ(writer.ApplyBufferSettings(settings), S_OK);
        // Checked before the next write: applying the settings already opens the file and makes
        // the cut.
        if (c.cut)
            expectWhole(file, 2);
        else
            EXPECT_EQ(std::filesystem::file_size(file), before);
        ASSERT_EQ(writer.WriteNow(numbered(3)), S_OK);
        expectWhole(file, 3);
        EXPECT_EQ(bufferedIds(), (std::vector<std::string>{"TEST-1-1", "TEST-1-2", "TEST-1-3"}));
    }
}

// A disk that is full before a new file's header fits leaves no such file behind, which
// would count as the newest file of the folder.
TEST(IntakeBufferFileTest, ANewFileWhoseHeaderDoesNotFitIsRemoved)
{
    IntakeWriter writer;
    BufferSettings settings;
    settings.folder = BufferFolder();
    settings.noSchedule = true;
    {
        // The header alone takes 449 bytes, so a limit of 100 stops the write inside it.
        FileSizeLimit full(100);
        writer.ApplyBufferSettings(settings);
        // The code differs from kBufferWriteFailed: there is no open file at all. The record is
        // not kept for later either, as the final list shows.
        EXPECT_EQ(writer.WriteNow(numbered(1)), kBufferNoFileOpen);
        EXPECT_NE(writer.LastError().find(std::strerror(EFBIG)), std::string::npos) << writer.LastError();
    }
    for (const auto& entry : std::filesystem::directory_iterator(BufferFolder()))
        EXPECT_NE(entry.path().extension(), ".DAT") << entry.path();
    ASSERT_EQ(writer.ApplyBufferSettings(settings), S_OK);
    EXPECT_EQ(writer.WriteNow(numbered(2)), S_OK);
    EXPECT_EQ(bufferedIds(), std::vector<std::string>{"TEST-1-2"});
}

// Queued records were acknowledged when they were taken: one that cannot be written waits
// in the queue for the next call.
TEST(IntakeQueueTest, AQueuedRecordThatCannotBeWrittenStaysQueued)
{
    IntakeWriter writer;
    BufferSettings settings;
    settings.folder = BufferFolder();
    settings.noSchedule = true;
    ASSERT_EQ(writer.ApplyBufferSettings(settings), S_OK);
    for (int i = 1; i <= 3; ++i)
        ASSERT_EQ(writer.QueueRecord(numbered(i)), 1);
    {
        // An empty file fits, with its header and end mark in 450 bytes, but no record does.
        FileSizeLimit full(kHeader + 1);
        EXPECT_EQ(writer.WriteNow(numbered(100)), kBufferWriteFailed);
        EXPECT_NE(writer.LastError().find(std::strerror(EFBIG)), std::string::npos) << writer.LastError();
    }
    // The new record 100 is refused and not queued, since its caller sees the error; the three
    // queued ones were accepted earlier and remain.
    EXPECT_EQ(writer.Queued(), 3u);
    EXPECT_EQ(writer.WriteNow(numbered(101)), S_OK);
    EXPECT_EQ(writer.Queued(), 0u);
    EXPECT_EQ(bufferedIds(), (std::vector<std::string>{"TEST-1-101", "TEST-1-1", "TEST-1-2", "TEST-1-3"}));
}

TEST(AdaptorTest, MasksNameAndWhatItDoesNotDo)
{
    auto adaptor = kv::com::make<ODBCAdaptor>();
    LONG supported = 0, defaults = 0;
    ASSERT_EQ(adaptor->GetSupportedAudiences(&supported, &defaults), S_OK);
    // The values are bit masks, and the defaults are a subset of what is supported: 12 is 8 + 4,
    // and 14 is 8 + 4 + 2.
    EXPECT_EQ(supported, 14);
    EXPECT_EQ(defaults, 12);
    ASSERT_EQ(adaptor->GetSupportedSeverities(&supported, &defaults), S_OK);
    EXPECT_EQ(supported, 7);  // no audit items
    EXPECT_EQ(defaults, 7);
    Bstr name;
    ASSERT_EQ(adaptor->GetAdaptorName(name.out()), S_OK);
    EXPECT_EQ(name, u"ODBC Database");
    EXPECT_EQ(adaptor->GetAdaptorName(nullptr), E_INVALIDARG);
    EXPECT_EQ(adaptor->CreateMessageSubscription(0, nullptr, nullptr, 0, 0, nullptr), E_NOTIMPL);

    // Made by the class factory's path: the first entry of the map is the identity, and
    // IDispatch is the adaptor's own dual interface.
    ComPtr<IUnknown> identity, viaIn, viaRead;
    ComPtr<IDispatch> dispatch;
    ComPtr<IODBCAdaptor> own;
    ASSERT_EQ(ODBCAdaptor::createInstance(nullptr, IID_IUnknown, identity.putVoid()), S_OK);
    ASSERT_EQ(identity->QueryInterface(IODBCAdaptor::kIid, own.putVoid()), S_OK);
    ASSERT_EQ(identity->QueryInterface(IID_IDispatch, dispatch.putVoid()), S_OK);
    EXPECT_EQ(static_cast<IUnknown*>(own.get()), identity.get());
    EXPECT_EQ(static_cast<void*>(dispatch.get()), static_cast<void*>(own.get()));
    EXPECT_EQ(identity->QueryInterface(IQVXDiagnosticAdaptorIn::kIid, viaIn.putVoid()), S_OK);
    EXPECT_EQ(identity->QueryInterface(IQVXDiagnosticAdaptorRead::kIid, viaRead.putVoid()), S_OK);
    ComPtr<IUnknown> viaPages;
    EXPECT_EQ(identity->QueryInterface(ISpecifyPropertyPages::kIid, viaPages.putVoid()), S_OK);
    // Without a dialog prompter (no GUI program) the frame is not shown; still S_OK.
    EXPECT_EQ(own->GetDialogInterface(), S_OK);

    // Aggregatable: an outer object gets the inner unknown, and only that.
    auto outer = kv::com::make<FakeItem>();
    ComPtr<IUnknown> inner;
    EXPECT_EQ(ODBCAdaptor::createInstance(outer->unknown(), IODBCAdaptor::kIid, inner.putVoid()),
              CLASS_E_NOAGGREGATION);
    ASSERT_EQ(ODBCAdaptor::createInstance(outer->unknown(), IID_IUnknown, inner.putVoid()), S_OK);
    // The interfaces of an aggregated object count their references on the outer object. Locals go
    // in reverse order, so this pointer and the inner one are released before the outer object.
    ComPtr<IQVXDiagnosticAdaptorIn> aggregated;
    EXPECT_EQ(inner->QueryInterface(IQVXDiagnosticAdaptorIn::kIid, aggregated.putVoid()), S_OK);
}

// The read entry hands the reader's own failure on: here the data source does not exist.
TEST(AdaptorTest, ReadMessagesPassesTheReadersFailureOn)
{
    ASSERT_TRUE(SaveSettings(SettingsFilePath(), testing::IntakeSettings()));
    auto adaptor = kv::com::make<ODBCAdaptor>();
    EXPECT_EQ(adaptor->ReadMessages(1033, nullptr, nullptr, nullptr), E_INVALIDARG);
    // Starts as a non-null value so that the last check can see that a failing call sets the
    // result to null.
    IEnumUnknown* reader = reinterpret_cast<IEnumUnknown*>(&reader);
    EXPECT_EQ(adaptor->ReadMessages(1033, nullptr, Bstr(u"severity =1 ").get(), &reader), E_FAIL);
    EXPECT_EQ(reader, nullptr);
}

// Several adaptors of one process share one export, which only the last started one
// stops: an item logged after the first adaptor went is still exported.
TEST(SharedExportTest, TheExportStopsWithTheLastStartedAdaptor)
{
    AdaptorSettings settings = testing::IntakeSettings();
    settings.DataSrcName = u"NoSuchSource";  // each pass fails, and says so
    ASSERT_TRUE(SaveSettings(SettingsFilePath(), settings));
    kv::threads::Event passed(kv::threads::Event::Reset::Manual);
    // A log line is the sign that a pass ran; the manual-reset event stays set, so a pass that is
    // quicker than the wait is not missed.
    SetDiagnosticsSink([&](std::u16string_view) { passed.set(); });

    auto first = kv::com::make<ODBCAdaptor>();
    auto second = kv::com::make<ODBCAdaptor>();
    auto neverStarted = kv::com::make<ODBCAdaptor>();
    EXPECT_FALSE(SharedExport::Running());
    ASSERT_EQ(first->Start(), S_OK);
    ASSERT_EQ(second->Start(), S_OK);
    // If this were counted twice, the export would still run after second is released below.
    ASSERT_EQ(second->Start(), S_OK);  // counted once
    EXPECT_TRUE(SharedExport::Running());
    first = nullptr;
    // An adaptor that was not started must not lower the count when it goes.
    neverStarted = nullptr;
    EXPECT_TRUE(SharedExport::Running());

    ASSERT_EQ(second->LogItem(MakeItem(46000.25, u"After the first went")->unknown()), S_OK);
    EXPECT_TRUE(passed.wait(std::chrono::seconds(30)));
    second = nullptr;
    EXPECT_FALSE(SharedExport::Running());
    SetDiagnosticsSink({});

    // A new adaptor starts an export of its own.
    auto again = kv::com::make<ODBCAdaptor>();
    ASSERT_EQ(again->Start(), S_OK);
    EXPECT_TRUE(SharedExport::Running());
    again = nullptr;
    EXPECT_FALSE(SharedExport::Running());
}

}  // namespace
}  // namespace kv::odbc
