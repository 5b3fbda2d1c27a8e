// The document against the real log manager and event-log adaptor: the items are logged
// into this machine root's ObDiag log, the multiplexor runs in this process, and the
// document reads them record by record (no filter) or through the reader component.
#include "Diagnostics/native/tests/EventLogStack.h"
#include "Diagnostics/viewer/document/ViewerStrings.h"
#include "Diagnostics/viewer/document/tests/FakeSource.h"
#include "platform/eventlog/EventLog.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <optional>

namespace kv::diagnostics::viewer::testing {
namespace {

// A test logs its items once, then for each way of reading calls open, which makes a new document
// and receiver, and request for each batch. What was logged stays in the log from one way to the
// next, so both read the same records.
class EventLogLoad : public kv::diagnostics::testing::EventLogStack {
protected:
    void SetUp() override
    {
        EventLogStack::SetUp();
        ASSERT_NO_FATAL_FAILURE(startMultiplexor());
    }

    void TearDown() override
    {
        // The document reads through the log manager and adaptor that the base class tears down,
        // so it has to go first.
        document_.reset();
        EventLogStack::TearDown();
    }

    static ComPtr<IQVXDiagnosticLogItemEx> makeItem(std::u16string_view text)
    {
        ComPtr<IQVXDiagnosticLogItemEx> item;
        EXPECT_EQ(CoCreateInstance(CLSID_QVXDiagnosticLogItem, nullptr, CLSCTX_INPROC_SERVER,
                                   IQVXDiagnosticLogItemEx::kIid, item.putVoid()),
                  S_OK);
        // Severity 4 makes each item match the filter "severity =4 " that sends the tests through
        // the reader, so both ways of reading give the same records.
        item->PutParam(Bstr(u"severity").get(), Variant(std::int32_t(4)));
        item->PutParam(Bstr(u"audience").get(), Variant(std::int32_t(8)));
        item->PutParam(Bstr(u"provider").get(), Variant(u"SIM-1 Provider"));
        item->PutParam(Bstr(u"msgtext").get(), Variant(text));
        return item;
    }

    // Logs "m1" .. "mN" into ObDiag, oldest first.
    void logItems(int count)
    {
        for (int i = 1; i <= count; ++i)
            ASSERT_EQ(adaptor_->LogItem(makeItem(u"m" + kv::text::utf8ToUtf16(std::to_string(i))).get()), S_OK);
    }

    void open(std::u16string_view filter, bool oldest)
    {
        auto services = DocumentServices::registered();
        services.startLoadStep = std::chrono::milliseconds(0);
        receiver_ = std::make_shared<RecordingReceiver>();
        document_ = std::make_unique<CViewerDocument>(std::move(services));
        receiver_->attach(*document_);
        document_->setFilter(filter);
        document_->setInitialOldest(oldest);
        ASSERT_EQ(document_->StartLoad(), S_OK);
    }

    // Asks for a row that is not in the cache: GetEvent answers null and sets the loading of a
    // batch going. The wait also applies that batch, so the rows and the count are up to date
    // afterwards.
    RecordingReceiver::Post request(LONG row)
    {
        // Counted before GetEvent, because the loader may post before GetEvent returns; counted
        // later, the wait could be for one message too many.
        const std::size_t before = receiver_->count();
        EXPECT_EQ(document_->GetEvent(row), nullptr) << "row " << row;
        return receiver_->waitFor(before + 1);
    }

    // For rows already in the cache; another row gives "(none)" and may start a load of its own.
    std::u16string messageAt(LONG row)
    {
        auto record = document_->GetEvent(row);
        return record ? record->message : u"(none)";
    }

    std::shared_ptr<RecordingReceiver> receiver_;
    std::unique_ptr<CViewerDocument> document_;
};

// One batch and what it must report. The 1000 rows that stand for records not read yet are part of
// GetItemCount, so a shift mixes records added with those rows appearing or going away.
struct Step {
    bool top;  // row 0, else the row after the cache
    WPARAM forward;
    int headShift;
    int tailGrowth;
    LONG rows;
};

TEST_F(EventLogLoad, BatchesThroughTheEventLogAdaptorAndTheReader)
{
    logItems(250);
    // The document starts with 1 row. The first batch makes it 100 records and 1000 open rows:
    // 1100, a growth of 1099. The second adds 100: 1200. The third brings the last 50 and the end
    // of the log, so the open rows go: 1200 + 50 - 1000 = 250.
    const struct {
        const char* name;
        std::u16string filter;  // empty: record by record; else through the reader
        bool oldest;
        std::vector<Step> steps;
    } rows[] = {
        {"newest first, record by record", u"", false,
         {{true, 0, 1099, 0, 1100}, {true, 0, 100, 0, 1200}, {true, 0, 50 - 1000, 0, 250}}},
        {"oldest first, record by record", u"", true,
         {{true, 1, 0, 1099, 1100}, {false, 1, 0, 100, 1200}, {false, 1, 0, 50 - 1000, 250}}},
        {"newest first, through the reader", u"severity =4 ", false,
         {{true, 0, 1099, 0, 1100}, {true, 0, 100, 0, 1200}, {true, 0, 50 - 1000, 0, 250}}},
        {"oldest first, through the reader", u"severity =4 ", true,
         {{true, 1, 0, 1099, 1100}, {false, 1, 0, 100, 1200}, {false, 1, 0, 50 - 1000, 250}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        open(row.filter, row.oldest);
        for (const Step& step : row.steps) {
            // Reading forward, the open rows are the last 1000, so the first of them is at count -
            // 1000: with 1100 rows that is row 100, just after m1..m100 in rows 0..99. Reading
            // backward, they lie at the top and row 0 is one of them.
            const auto post = request(step.top ? 0 : document_->GetItemCount() - 1000);
            EXPECT_EQ(post.message, kLoadProgress);
            EXPECT_EQ(post.wParam, step.forward);
            EXPECT_EQ(post.shift.headShift, step.headShift);
            EXPECT_EQ(post.shift.tailGrowth, step.tailGrowth);
            EXPECT_EQ(document_->GetItemCount(), step.rows);
        }
        // Rows run from oldest to newest in both orders; newest first means that reading starts at
        // the bottom.
        EXPECT_EQ(messageAt(0), u"m1");
        EXPECT_EQ(messageAt(249), u"m250");
        EXPECT_EQ(document_->GetEvent(0)->provider, u"SIM-1 Provider");
    }
}

TEST_F(EventLogLoad, TurningBackAfterTrimmingReadsTheTrimmedRecordsAgain)
{
    // Room for them all: the log's default size holds fewer.
    kv::registry::Key log;
    ASSERT_EQ(kv::registry::Key::create(kv::registry::Hive::LocalMachine,
                                        std::string(kv::eventlog::kEventlogKey) + "\\" + std::string(kNativeLogName), log),
              0);
    // 16 << 20 is 16777216 bytes. It is set before the items are logged, because a record dropped
    // for lack of room would not come back.
    ASSERT_EQ(log.setDword("MaxSize", 16 << 20), 0);
    logItems(1700);  // the forward reading stops short of the end
    const struct {
        const char* name;
        std::u16string filter;
        LONG rowOfFirst;  // the event-log adaptor gives its oldest record with the end of the data
    } rows[] = {{"record by record", u"", 0}, {"through the reader", u"severity =4 ", 1000}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        open(row.filter, true);
        // Fifteen batches of 100 leave 1500 records and 1000 open rows below them. The next one
        // goes past what the cache keeps, and even then m1601..m1700 are unread.
        for (int batch = 1; batch <= 15; ++batch)
            request(batch == 1 ? 0 : document_->GetItemCount() - 1000);
        ASSERT_EQ(document_->GetItemCount(), 1500 + 1000);  // nothing trimmed yet
        request(document_->GetItemCount() - 1000);                 // m1501..m1600; m1..m100 trimmed
        ASSERT_EQ(messageAt(1000), u"m101");
        const auto back = request(0);
        EXPECT_EQ(back.wParam, 0u);
        // Record by record, m1 comes with the end of the data, so the open rows at the top go and
        // m1 is at row 0. The reader has not met the end after 100 records, so they stay and m1 is
        // at row 1000.
        EXPECT_EQ(messageAt(row.rowOfFirst), u"m1");
        EXPECT_EQ(messageAt(row.rowOfFirst + 99), u"m100");
        EXPECT_EQ(messageAt(row.rowOfFirst + 100), u"m101");
    }
}

// Each new read of the event log reads the cursor setting: a missing one, or one of another
// type, becomes 20000; a number of its own stays.
TEST_F(EventLogLoad, ReadingTheLogNotesTheCursorSetting)
{
    logItems(3);
    // The bytes F4 01 00 00 are a little-endian 0x1F4, which is 500, and must survive. The text
    // "5" is not converted to a number: its type alone makes it 20000.
    const struct {
        const char* name;
        std::optional<kv::registry::Value> before;
        std::uint32_t after;
    } rows[] = {
        {"missing", std::nullopt, 20000},
        {"a number of its own", kv::registry::Value{kv::registry::REG_DWORD, {0xF4, 0x01, 0, 0}}, 500},
        {"a text", kv::registry::Value{kv::registry::REG_SZ, {'5', 0}}, 20000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        kv::registry::Key key;
        ASSERT_EQ(kv::registry::Key::create(kv::registry::Hive::LocalMachine, kDiagnosticsKey, key), 0);
        // Takes away what the row before left. The result is not checked, since there may be
        // nothing to delete.
        key.deleteValue("LogEventsCursorNumber");
        if (row.before) {
            ASSERT_EQ(key.setValue("LogEventsCursorNumber", *row.before), 0);
        }
        open(u"", false);
        request(0);
        kv::registry::Value value;
        ASSERT_EQ(key.getValue("LogEventsCursorNumber", value), 0);
        std::uint32_t number = 0;
        EXPECT_EQ(key.getDword("LogEventsCursorNumber", number), 0);
        EXPECT_EQ(number, row.after);
    }
}

TEST_F(EventLogLoad, AChainComesBackAsOneRecordWithItsChildren)
{
    auto head = makeItem(u"head");
    auto child = makeItem(u"child");
    child->SetChild(makeItem(u"grandchild").get());
    head->SetChild(child.get());
    ASSERT_EQ(adaptor_->LogItem(head.get()), S_OK);
    logItems(1);
    const struct {
        const char* name;
        std::u16string filter;
    } rows[] = {{"record by record", u""}, {"through the reader", u"severity =4 "}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        open(row.filter, true);
        request(0);
        ASSERT_EQ(document_->GetItemCount(), 2);
        auto record = document_->GetEvent(0);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->message, u"head");
        EXPECT_EQ(record->chainState, ChainState::HideChildren);
        ASSERT_EQ(record->children.size(), 2u);
        EXPECT_EQ(record->children[0]->message, u"child");
        EXPECT_EQ(record->children[0]->chainState, ChainState::Child);
        EXPECT_EQ(record->children[1]->message, u"grandchild");
        EXPECT_EQ(record->children[1]->chainState, ChainState::LastChild);
        // Showing the two children adds two rows below the head: 2 + 2 = 4, and m1 moves from row
        // 1 to row 3.
        document_->ToggleChildren(0, true, false);
        EXPECT_EQ(document_->GetItemCount(), 4);
        EXPECT_EQ(messageAt(3), u"m1");
    }
}

// The first batch finds the end at once, so the 1 starting row goes: 1 + 999 - 1000 = 0. This is
// an ordinary progress message, not a failure.
TEST_F(EventLogLoad, AnEmptyLogEndsTheFirstBatch)
{
    const struct {
        const char* name;
        std::u16string filter;
    } rows[] = {{"record by record", u""}, {"through the reader", u"severity =4 "}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        open(row.filter, false);
        const auto post = request(0);
        EXPECT_EQ(post.message, kLoadProgress);
        EXPECT_EQ(post.shift.headShift, 999 - 1000);
        EXPECT_EQ(document_->GetItemCount(), 0);
    }
}

// This machine's log holds three records, so the count of 0 shows that the failed read did not
// fall back to the local log.
TEST_F(EventLogLoad, AComputerThatCannotBeReadIsALoadFailure)
{
    logItems(3);
    const std::u16string clsid = kv::text::utf8ToUtf16(kv::com::toRegistryForm(CLSID_QvxNativeLog));
    open(u"", false);
    document_->SetConnectionString(u"<SourceControl AdaptorCLSID=\"" + clsid +
                                   u"\"><AdaptorSpecific><Logs><Log>\"ZMT-HOST\\ObDiag\"</Log></Logs>"
                                   u"</AdaptorSpecific></SourceControl>");
    const auto post = request(0);
    EXPECT_EQ(post.message, kLoadFailed);
    EXPECT_TRUE(document_->loadError());
    EXPECT_EQ(document_->errorText(), viewerString(kIdsComputersUnreadable) + u" ZMT-HOST");
    EXPECT_EQ(document_->GetItemCount(), 0);
}

}  // namespace
}  // namespace kv::diagnostics::viewer::testing
