// The adaptor keeps the logs it writes to open between items; what other processes do
// to the log, its settings and the sources' registration meanwhile holds for the next item.
#include "Diagnostics/native/tests/NativeFixture.h"
#include "platform/fs/Fs.h"
#include "platform/registry/Registry.h"

#include <functional>

namespace kv::diagnostics::native::testing {
namespace {

using kv::eventlog::EventLog;
using kv::registry::Hive;
using kv::registry::Key;

// The log's limits are values of this key and its event sources are subkeys of it.
const std::string kObDiagKey = std::string(kv::eventlog::kEventlogKey) + "\\ObDiag";
// Must match the provider name of the default item from makeItem({}), or registering the key would
// not change the record's source.
const std::string kProviderKey = kObDiagKey + "\\Test Provider";

// Opens the key without creating it, so a log that is not installed gives false, as does the first
// value that cannot be set.
bool setLimits(std::uint32_t maxSize, std::uint32_t retention)
{
    Key key;
    return Key::open(Hive::LocalMachine, kObDiagKey, key) == 0 && key.setDword("MaxSize", maxSize) == 0
        && key.setDword("Retention", retention) == 0;
}

class RecordWriterTest : public NativeFixture {
protected:
    HRESULT logItem() { return adaptor_->LogItem(makeItem({}).get()); }

    // Pairs the number with the source because the two show different things: the number tells
    // whether the log started afresh, the source which registration was in force.
    static std::vector<std::pair<std::uint32_t, std::u16string>> numbersAndSources()
    {
        std::vector<std::pair<std::uint32_t, std::u16string>> out;
        for (const auto& record : records())
            out.emplace_back(record.recordNumber, record.sourceName);
        return out;
    }
};

// Each row logs one item, makes a change in another process and logs a second through the same
// adaptor. Clearing the log or removing its folder restarts the numbers at 1, a backup lets them
// run on to 2, and a change of registration affects only the second record's source.
TEST_F(RecordWriterTest, TheNextItemFollowsWhatAnotherProcessChanged)
{
    const auto backup = root_.path() / "backup.evt";
    const struct {
        const char* name;
        bool registered;                  // the provider has its source before the first item
        std::function<bool()> change;     // in another process, between the two items
        std::vector<std::pair<std::uint32_t, std::u16string>> expected;
    } rows[] = {
        {"log cleared", false,
         [] {
             std::unique_ptr<EventLog> log;
             return EventLog::open("ObDiag", log) == 0 && log->clear(nullptr) == 0;
         },
         {{1, u"OrbisynDiagnostics"}}},
        {"log backed up", false,
         [&] {
             std::unique_ptr<EventLog> log;
             return EventLog::open("ObDiag", log) == 0 && log->backup(backup) == 0;
         },
         {{1, u"OrbisynDiagnostics"}, {2, u"OrbisynDiagnostics"}}},
        {"log folder removed", false,
         [] { return std::filesystem::remove_all(kv::fs::machineRoot() / "eventlog" / "OBDIAG") > 0; },
         {{1, u"OrbisynDiagnostics"}}},
        {"provider's source registered", false,
         [] {
             // Creating the key is the whole registration; no values are needed for the provider
             // to become a source.
             Key key;
             return Key::create(Hive::LocalMachine, kProviderKey, key) == 0;
         },
         {{1, u"OrbisynDiagnostics"}, {2, u"Test Provider"}}},
        {"provider's source removed", true, [] { return Key::deleteKey(Hive::LocalMachine, kProviderKey) == 0; },
         {{1, u"Test Provider"}, {2, u"OrbisynDiagnostics"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<EventLog> log;
        ASSERT_EQ(EventLog::open("ObDiag", log), 0);
        // Every row starts from an empty log without the provider's source, as the rows before it
        // leave records and perhaps the key behind. The result of deleteKey is not checked because
        // the key may not exist.
        ASSERT_EQ(log->clear(nullptr), 0);
        Key::deleteKey(Hive::LocalMachine, kProviderKey);
        Key key;
        if (row.registered) {
            ASSERT_EQ(Key::create(Hive::LocalMachine, kProviderKey, key), 0);
        }
        ASSERT_EQ(logItem(), S_OK);
        // A change that fails ends the test here, since the expected records would then prove
        // nothing.
        ASSERT_TRUE(kv::testing::inAnotherProcess(row.change));
        ASSERT_EQ(logItem(), S_OK);
        EXPECT_EQ(numbersAndSources(), row.expected);
    }
    EXPECT_TRUE(std::filesystem::exists(backup));
}

// A full log that another process sets never to overwrite refuses the next item; set
// back to overwriting, it takes it.
TEST_F(RecordWriterTest, TheNextItemFollowsRetentionThatAnotherProcessSet)
{
    ASSERT_TRUE(setLimits(64 * 1024, 0));
    std::unique_ptr<EventLog> log;
    ASSERT_EQ(EventLog::open("ObDiag", log), 0);
    ASSERT_EQ(log->clear(nullptr), 0);
    std::uint32_t oldest = 1;
    // Fills the log until its oldest record is no longer number 1, which means that overwriting
    // has begun and the log is full. The bound of 10000 items keeps the loop from running on if
    // that never happens.
    for (int i = 0; i < 10000 && oldest == 1; ++i) {
        ASSERT_EQ(logItem(), S_OK);
        ASSERT_EQ(log->oldestRecord(oldest), 0);
    }
    ASSERT_GT(oldest, 1u);
    ASSERT_TRUE(kv::testing::inAnotherProcess([] { return setLimits(64 * 1024, kv::eventlog::kRetentionNever); }));
    EXPECT_EQ(logItem(), E_FAIL);
    // The size stays at 64 KB in each call, so retention alone accounts for the different results.
    ASSERT_TRUE(kv::testing::inAnotherProcess([] { return setLimits(64 * 1024, 0); }));
    EXPECT_EQ(logItem(), S_OK);
}

}  // namespace
}  // namespace kv::diagnostics::native::testing
