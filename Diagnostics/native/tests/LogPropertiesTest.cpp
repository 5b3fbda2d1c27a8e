/*
 * Tests the settings of the event log (file, maximum size, retention) as they are checked, stored,
 * read back, obeyed by later writes and put into words for the audit. Most tests go through the
 * store interface of the adaptor and read the outcome back through it or from the log's records;
 * the audit test calls propertiesAuditText alone. A null log name and "ObDiag" reach the same log,
 * and the tests use both. Settings and records persist within a test, so loops over rows either
 * compare with the state left by the row before or clear the log first.
 */
#include "Diagnostics/native/LogProperties.h"
#include "Diagnostics/native/tests/NativeFixture.h"
#include "platform/registry/Registry.h"

namespace kv::diagnostics::native::testing {
namespace {

struct ValidationRow {
    const char16_t* file;
    std::uint32_t maxSize;
    std::uint32_t retention;
    bool valid;
};

class LogPropertiesTest : public NativeFixture {};

TEST_F(LogPropertiesTest, SetLogPropertiesValidation)
{
    // The rows bracket each limit. A size has to be a multiple of 1024 from 65536 to 0xFFFF0000:
    // 65535 is too small, 65537 is no multiple, and 0xFFFF0400 is a multiple but one step too
    // large. A retention is 0, 0xFFFFFFFF or 1 to 365 whole days, so 3600, 86401 and 366 days are
    // refused.
    const ValidationRow rows[] = {
        {u"obdiag.evt", 65536, 86400, true},
        {u"", 65536, 86400, false},
        {u"obdiag.evt", 65535, 86400, false},
        {u"obdiag.evt", 64 * 1024 + 1, 0, false},
        {u"obdiag.evt", 0xFFFF0000u, 0, true},
        {u"obdiag.evt", 0xFFFF0400u, 0, false},
        {u"obdiag.evt", 1024 * 1024, 0xFFFFFFFFu, true},
        {u"obdiag.evt", 1024 * 1024, 3600, false},
        {u"obdiag.evt", 1024 * 1024, 365 * 86400, true},
        {u"obdiag.evt", 1024 * 1024, 366 * 86400, false},
        {u"obdiag.evt", 0, 0, false},
        {u"obdiag.evt", 0xFFFFFFFFu, 0, false},
        {u"obdiag.evt", 65536 + 1024, 0, true},
        {u"obdiag.evt", 65536, 2 * 86400, true},
        {u"obdiag.evt", 65536, 86400 + 1, false},
        {u"obdiag.evt", 65536, 0, true},
    };
    auto store = as<IQvxDiagnosticNativeStore>();
    for (const auto& row : rows) {
        // Taken anew for each row, because a valid row changes what a refused one must leave
        // alone. The first row stores 65536 and 86400, and the three refused rows after it must
        // still read back those values.
        Bstr before;
        LONG maxBefore = 0, retentionBefore = 0;
        ASSERT_EQ(store->GetLogProperties(nullptr, before.out(), &maxBefore, &retentionBefore, nullptr), S_OK);
        // LONG is signed, so 0xFFFF0000 travels as a negative number; the casts back to uint32_t
        // below restore it for the comparison.
        const HRESULT hr = store->SetLogProperties(nullptr, Bstr(row.file).get(), LONG(row.maxSize),
                                                   LONG(row.retention), nullptr);
        EXPECT_EQ(hr, row.valid ? S_OK : E_INVALIDARG) << row.maxSize << " " << row.retention;
        Bstr file;
        LONG maxSize = 0, retention = 0;
        ASSERT_EQ(store->GetLogProperties(Bstr(u"ObDiag").get(), file.out(), &maxSize, &retention, nullptr), S_OK);
        if (row.valid) {
            EXPECT_EQ(file.view(), row.file);
            EXPECT_EQ(std::uint32_t(maxSize), row.maxSize);
            EXPECT_EQ(std::uint32_t(retention), row.retention);
        } else {  // nothing written
            EXPECT_EQ(file.view(), before.view());
            EXPECT_EQ(maxSize, maxBefore);
            EXPECT_EQ(retention, retentionBefore);
        }
    }
}

TEST_F(LogPropertiesTest, SetLogPropertiesNeedsTheLogsKey)
{
    // The size and retention passed are valid, so E_FAIL comes from the name alone: a log without
    // a key, a path that climbs out, and a path below the log's key.
    auto store = as<IQvxDiagnosticNativeStore>();
    for (const char16_t* name : {u"NoSuchLog", u"..\\ObDiag", u"ObDiag\\OrbisynDiagnostics\\x"})
        EXPECT_EQ(store->SetLogProperties(Bstr(name).get(), Bstr(u"x.evt").get(), 65536, 0, nullptr), E_FAIL)
            << kv::text::utf16ToUtf8(name);
    // The refused call must not have created the key either.
    kv::registry::Key key;
    EXPECT_NE(kv::registry::Key::open(kv::registry::Hive::LocalMachine,
                                      "SYSTEM\\CurrentControlSet\\Services\\Eventlog\\NoSuchLog", key),
              0);
}

// The settings written through the adaptor rule its own writes: a full log overwrites
// its oldest records only when the retention allows it, else LogItem fails and every
// record stays.
TEST_F(LogPropertiesTest, FullLogFollowsTheRetentionThatWasSet)
{
    const struct {
        const char* name;
        LONG retention;
        bool overwrites;
    } rows[] = {
        {"overwrite as needed", 0, true},
        {"never overwrite", LONG(0xFFFFFFFF), false},
        {"older than a day", 86400, false},  // every record was written just now
    };
    auto store = as<IQvxDiagnosticNativeStore>();
    const auto item = makeItem({4, 8, std::u16string(500, u'x')});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(store->SetLogProperties(nullptr, Bstr(u"obdiag.evt").get(), 65536, row.retention, nullptr), S_OK);
        // Without this, the records of the row before would still fill the log, and the numbers
        // checked below wouldn't start from 1.
        ASSERT_EQ(store->ClearLog(Bstr(u"ObDiag").get()), S_OK);
        // A record of this item takes about 2.3 KB: 64 KB hold fewer than thirty.
        HRESULT last = S_OK;
        // Forty items of 2.3 KB come to about 92 KB, well over the 64 KB limit, so the log surely
        // fills. The loop stops at the first failure, which leaves that result in `last`.
        for (int i = 0; i < 40 && last == S_OK; ++i)
            last = adaptor_->LogItem(item.get());
        const auto all = records();
        ASSERT_FALSE(all.empty());
        std::size_t bytes = 0;
        for (const auto& r : all)
            bytes += kv::eventlog::encodeRecord(r).size();
        EXPECT_LE(bytes, 65536u);
        // Overwriting drops records at the front while numbering runs on, so the last is number 40
        // and the first is no longer 1. A refusing log keeps number 1 and ends early; the lower
        // bound of 10 rules out a log that refuses long before it is full.
        if (row.overwrites) {
            EXPECT_EQ(last, S_OK);
            EXPECT_GT(all.front().recordNumber, 1u);
            EXPECT_EQ(all.back().recordNumber, 40u);
        } else {
            EXPECT_EQ(last, E_FAIL);
            EXPECT_EQ(all.front().recordNumber, 1u);
            EXPECT_LT(all.size(), 40u);
            EXPECT_GT(all.size(), 10u);
        }
    }
}

TEST(LogPropertiesAudit, NamesEachChangedValue)
{
    // Paths that differ only in case count as unchanged, so the first row yields no text at all.
    // Otherwise the text opens with the new file and adds a sentence for each changed value, with
    // 512 * 1024 bytes shown as 512 KB and 7 * 86400 seconds as 7 days.
    const LogProperties base{u"C:\\Logs\\ObDiag.evt", 512 * 1024, 7 * 86400};
    struct Row {
        LogProperties after;
        std::optional<std::u16string> expected;
    } rows[] = {
        {{u"c:\\logs\\obdiag.EVT", 512 * 1024, 7 * 86400}, std::nullopt},
        {{u"D:\\x.evt", 1024 * 1024, 0},
         u"Event log settings of D:\\x.evt: Log file changed from C:\\Logs\\ObDiag.evt to D:\\x.evt."
         u" Maximum size changed from 512 KB to 1024 KB."
         u" Retention changed from overwrite events older than 7 days to overwrite as needed."},
        {{u"C:\\Logs\\ObDiag.evt", 512 * 1024, 0xFFFFFFFF},
         u"Event log settings of C:\\Logs\\ObDiag.evt: Retention changed from overwrite events older than 7 days to "
         u"never overwrite."},
    };
    for (const auto& row : rows)
        EXPECT_EQ(propertiesAuditText(base, row.after), row.expected);
}

TEST_F(LogPropertiesTest, GetLogPropertiesStopsAtTheFirstMissingValue)
{
    kv::registry::Key key;
    kv::registry::Key::open(kv::registry::Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Services\\Eventlog\\ObDiag",
                            key);
    key.deleteValue("MaxSize");
    Bstr file;
    // The -5 marks an output that wasn't written. The file is read before the size, so it is
    // filled although the call fails.
    LONG maxSize = -5, retention = -5;
    auto store = as<IQvxDiagnosticNativeStore>();
    EXPECT_EQ(store->GetLogProperties(nullptr, file.out(), &maxSize, &retention, nullptr), E_FAIL);
    EXPECT_FALSE(file.empty());
    EXPECT_EQ(maxSize, -5);
    // Leaving out the file's output pointer doesn't change the failure.
    EXPECT_EQ(store->GetLogProperties(nullptr, nullptr, &maxSize, &retention, nullptr), E_FAIL);
}

TEST_F(LogPropertiesTest, BackupThenClearAndLogNames)
{
    ASSERT_EQ(adaptor_->LogItem(makeItem({}).get()), S_OK);
    auto store = as<IQvxDiagnosticNativeStore>();
    const auto backup = root_.path() / "backup.evt";
    EXPECT_EQ(store->BackupLog(Bstr(u"ObDiag").get(), Bstr(kv::text::utf8ToUtf16(backup.string())).get()), S_OK);
    EXPECT_TRUE(std::filesystem::exists(backup));
    // A second backup to the same file fails and says so.
    EXPECT_EQ(store->BackupLog(Bstr(u"ObDiag").get(), Bstr(kv::text::utf8ToUtf16(backup.string())).get()), E_FAIL);
    EXPECT_EQ(store->ClearLog(Bstr(u"ObDiag").get()), S_OK);
    EXPECT_TRUE(records().empty());
    EXPECT_EQ(store->ClearLog(Bstr(u"..\\ObDiag").get()), E_FAIL);

    // The empty name and both spellings of localhost mean this machine, with its one log. An
    // unreachable machine is no error: the call succeeds with an empty array.
    struct Row {
        const char16_t* machine;
        std::size_t names;
    } rows[] = {{u"", 1}, {u"localhost", 1}, {u"\\\\localhost", 1}, {u"unreachable-host", 0}};
    for (const auto& row : rows) {
        Variant names;
        ASSERT_EQ(store->GetLogNames(Bstr(row.machine).get(), &names), S_OK);
        ASSERT_EQ(names.vt, VT_ARRAY | VT_VARIANT);
        LONG upper = -1;
        SafeArrayGetUBound(names.parray, 1, &upper);
        // The upper bound is the last index, so 0 means one name and -1 means none.
        EXPECT_EQ(std::size_t(upper + 1), row.names) << kv::text::utf16ToUtf8(row.machine);
    }
    EXPECT_EQ(store->GetLogNames(nullptr, nullptr), E_INVALIDARG);
}

}  // namespace
}  // namespace kv::diagnostics::native::testing
