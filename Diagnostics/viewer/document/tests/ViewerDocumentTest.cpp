// The document's cache and loader against stand-in sources: row counts and shifts of each
// batch, the ends of the data, failures, trimming, chains and direction changes.
#include "Diagnostics/viewer/document/ViewerStrings.h"
#include "Diagnostics/viewer/document/tests/FakeSource.h"
#include "platform/testing/TempMachineRoot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kv::diagnostics::viewer::testing {
namespace {

// Plays a class factory: the raw pointer gets a reference of its own, which the receiver has to
// release, while the ComPtr keeps its own. The object is used unchecked, so it has to exist.
template <class I, class T>
HRESULT hand(const ComPtr<T>& object, I** out)
{
    *out = static_cast<I*>(object.get());
    (*out)->AddRef();
    return S_OK;
}

enum class SourceKind { Reader, EventLog };

// googletest accepts only letters, digits and underscores in these suffixes and needs them to
// differ.
std::string kindName(const ::testing::TestParamInfo<SourceKind>& info)
{
    return info.param == SourceKind::Reader ? "Reader" : "EventLog";
}

class DocumentTest : public ::testing::Test {
protected:
    // A document over `count` items through the reader or the event-log adaptor.
    void open(SourceKind kind, LONG count, std::map<LONG, int> chains = {})
    {
        // Both sources are made for either kind, so a test can reach for reader_ or eventLog_
        // without asking which one is in use.
        reader_ = kv::com::make<FakeReader>(count);
        reader_->cursor.chains = chains;
        eventLog_ = kv::com::make<FakeEventLog>(count);
        eventLog_->cursor.chains = chains;
        // S_OK with an object gives the document the reader; S_FALSE without one sends it on to
        // createEventLogAdaptor.
        if (kind == SourceKind::Reader)
            manager_->local = {S_OK, ComPtr<IEnumUnknown>(static_cast<IQVXDiagnosticReader*>(reader_.get())), {}};
        else
            manager_->local = {S_FALSE, nullptr, {}};
        make(services());
    }

    DocumentServices services()
    {
        DocumentServices s;
        // The manager is captured by value, so a document keeps the one it was made with when a
        // test replaces manager_. The adaptor is found through this, so it is whatever eventLog_
        // holds when the document asks.
        s.createLogManager = [m = manager_](IQVXDiagnosticLogMgrEx** out) { return hand(m, out); };
        s.createEventLogAdaptor = [this](IQvxDiagnosticNativeLocalRead** out) { return hand(eventLog_, out); };
        s.startLoadStep = std::chrono::milliseconds(0);  // StartLoad only looks
        return s;
    }

    // Tests that change a service call this again after open(): the document is swapped, the fakes
    // stay, and the receiver is attached anew so that it hears the new document.
    void make(DocumentServices s)
    {
        document_ = std::make_unique<CViewerDocument>(std::move(s));
        receiver_->attach(*document_);
    }

    // Asks for a row that is not cached and waits for the batch it starts.
    RecordingReceiver::Post request(LONG row)
    {
        // Counted before the request, because the loader runs on its own and may post before
        // GetEvent returns.
        const std::size_t before = receiver_->count();
        EXPECT_EQ(document_->GetEvent(row), nullptr) << "row " << row;
        return receiver_->waitFor(before + 1);
    }

    // The row just after the cached rows.
    LONG afterCache() const { return document_->GetItemCount() - kPlaceholderBlock; }

    // The fakes keep an item's number in verbosity, which identifies a row's record. -1 means no
    // record; asking for a row that is not cached can also start a batch.
    LONG numberAt(LONG row)
    {
        auto record = document_->GetEvent(row);
        return record ? record->verbosity : -1;
    }

    ComPtr<FakeLogManager> manager_ = kv::com::make<FakeLogManager>();
    ComPtr<FakeReader> reader_;
    ComPtr<FakeEventLog> eventLog_;
    std::shared_ptr<RecordingReceiver> receiver_ = std::make_shared<RecordingReceiver>();
    // Declared last and so destroyed first, while the receiver and the sources still exist.
    std::unique_ptr<CViewerDocument> document_;
};

// Runs its cases against both sources. The expected numbers rest on batches of 100 read calls, a
// block of 1000 placeholder rows at an end not yet reached, and at most 1500 cached rows, shown
// children included.
class LoadTest : public DocumentTest, public ::testing::WithParamInterface<SourceKind> {};

// One request and what its message must report. headShift is the change in rows before the cached
// ones, tailGrowth the change after them. Their sum is the change in the row count, with the first
// batch counted from a single row: 1 + 1099 = 1100.
struct Step {
    enum { Top, End } where;  // row 0, or the row after the cache
    // 1 when the batch was read from older to newer items, 0 the other way.
    WPARAM forward;
    int headShift;
    int tailGrowth;
    LONG rows;
};

// Follows 250 events to the end of the data. The third batch brings the last 50 records and finds
// the end, so that side's placeholders go: 1200 + 50 - 1000 = 250. Reading newest first puts the
// changes in headShift, oldest first in tailGrowth.
TEST_P(LoadTest, BatchesGiveTheRowCountsAndShifts)
{
    const struct {
        const char* name;
        bool oldest;
        LONG count;
        std::vector<Step> steps;
        std::pair<LONG, LONG> firstAndLast;  // the items of row 0 and of the last row
    } rows[] = {
        {"newest first, 250 events", false, 250,
         {{Step::Top, 0, 1099, 0, 1100}, {Step::Top, 0, 100, 0, 1200}, {Step::Top, 0, 50 - 1000, 0, 250}},
         {1, 250}},
        {"oldest first, 250 events", true, 250,
         {{Step::Top, 1, 0, 1099, 1100}, {Step::End, 1, 0, 100, 1200}, {Step::End, 1, 0, 50 - 1000, 250}},
         {1, 250}},
        {"newest first, no events", false, 0, {{Step::Top, 0, 999 - 1000, 0, 0}}, {-1, -1}},
        {"oldest first, no events", true, 0, {{Step::Top, 1, 0, 999 - 1000, 0}}, {-1, -1}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        receiver_ = std::make_shared<RecordingReceiver>();
        open(GetParam(), row.count);
        // Set before StartLoad, as it decides at which end the load begins.
        document_->setInitialOldest(row.oldest);
        ASSERT_EQ(document_->StartLoad(), S_OK);
        for (const Step& step : row.steps) {
            // Newest first always grows at row 0. Oldest first asks there once and then behind the
            // cache, at 1100 - 1000 = 100 for the second batch.
            const auto post = request(step.where == Step::Top ? 0 : afterCache());
            EXPECT_EQ(post.message, kLoadProgress);
            EXPECT_EQ(post.wParam, step.forward);
            EXPECT_EQ(post.shift.headShift, step.headShift);
            EXPECT_EQ(post.shift.tailGrowth, step.tailGrowth);
            EXPECT_EQ(document_->GetItemCount(), step.rows);
        }
        // -1 for an empty document, where there is no last row to look up.
        const LONG last = document_->GetItemCount() - 1;
        EXPECT_EQ(numberAt(0), row.firstAndLast.first);
        EXPECT_EQ(last < 0 ? -1 : numberAt(last), row.firstAndLast.second);
    }
}

// Before the fifteenth batch the cache has 1400 records and 3 shown children; 100 more make 1503
// rows, over the limit of 1500. The record at the far end goes together with its children, so 4
// rows leave and 1499 stay, where dropping just 3 rows would split the chain.
TEST_P(LoadTest, TrimmingDropsAShownChainWithItsRecord)
{
    const struct {
        const char* name;
        bool oldest;
        // The item the load meets first, and so the first to be trimmed.
        LONG expandedItem;
        LONG expandedRow;  // the item's row after the first batch
        int headShift;     // of the batch that trims
        int tailGrowth;
        LONG firstItem;  // cached first after trimming
    } rows[] = {
        // The first record and its 3 shown children go; the placeholders before come.
        {"oldest first", true, 1, 0, 1000 - 4, 100, 2},
        // The last record and its 3 shown children go; the placeholders after come.
        {"newest first", false, 2000, 1099, 100, 1000 - 4, 501},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        receiver_ = std::make_shared<RecordingReceiver>();
        open(GetParam(), 2000, {{row.expandedItem, 3}});
        document_->setInitialOldest(row.oldest);
        ASSERT_EQ(document_->StartLoad(), S_OK);
        request(0);
        ASSERT_EQ(numberAt(row.expandedRow), row.expandedItem);
        document_->ToggleChildren(row.expandedRow, true, false);
        RecordingReceiver::Post post{};
        // Each request waits for its batch, so post ends up with the fifteenth, the only one that
        // trims.
        for (int batch = 2; batch <= 15; ++batch)
            post = request(row.oldest ? afterCache() : 0);
        EXPECT_EQ(post.shift.headShift, row.headShift);
        EXPECT_EQ(post.shift.tailGrowth, row.tailGrowth);
        // Trimming opens a placeholder block at the end it cut, so there is now one on both sides.
        EXPECT_EQ(document_->GetItemCount(), 1000 + 1499 + 1000);
        EXPECT_EQ(numberAt(1000), row.firstItem);
        // Neither edge of the cache may be a child whose parent has gone.
        EXPECT_EQ(document_->GetEvent(1000)->chainState, ChainState::None);
        EXPECT_EQ(document_->GetEvent(1000 + 1498)->chainState, ChainState::None);
    }
}

// The source stands behind item 1500 when the direction changes, so reading back has to pass the
// 1497 cached records, items 1500 down to 4, to reach item 3. Passing 1500, the number of rows
// with the shown children, would miss items 1 to 3.
TEST_P(LoadTest, TurningBackPassesTheCachedRecordsNotTheirShownChildren)
{
    open(GetParam(), 2000, {{50, 3}});
    document_->setInitialOldest(true);
    ASSERT_EQ(document_->StartLoad(), S_OK);
    request(0);
    document_->ToggleChildren(49, true, false);
    for (int batch = 2; batch <= 15; ++batch)
        request(afterCache());
    // 1503 rows trimmed to 1500: items 1 to 3 went, 1497 records remain.
    ASSERT_EQ(document_->GetItemCount(), 1000 + 1500 + 1000);
    ASSERT_EQ(numberAt(1000), 4);

    // Row 0 is now a placeholder before the cache, so asking for it turns the direction.
    const auto back = request(0);
    EXPECT_EQ(back.wParam, 0u);
    EXPECT_EQ(back.shift.headShift, 3 - 1000);
    // The reader is told to skip, exactly once; the event log gets the distance as the offset of
    // its read.
    if (GetParam() == SourceKind::Reader)
        EXPECT_EQ(reader_->skips, std::vector<LONG>{1497});
    else
        EXPECT_EQ(eventLog_->offsets.back(), 1497);
    // Trimmed at the other end again: 3 rows added before, 3 removed after.
    EXPECT_EQ(document_->GetItemCount(), 1500 + 1000);
    // The trimmed items are back and join the cached ones without a gap: row 3 is item 4.
    for (LONG row = 0; row < 4; ++row)
        EXPECT_EQ(numberAt(row), row + 1);
    EXPECT_FALSE(document_->readForward());

    // A new load starts with the initial position again, not with the last direction.
    reader_->cursor.at = 0;  // as a fresh reader
    reader_->cursor.forward = true;
    ASSERT_EQ(document_->StartLoad(), S_OK);
    const auto reload = request(0);
    EXPECT_EQ(reload.wParam, 1u);
    EXPECT_EQ(reload.shift.headShift, 0);
    EXPECT_EQ(reload.shift.tailGrowth, 1099);
    EXPECT_TRUE(document_->readForward());
}

// Five requests, some for the same row and one beyond the first batch, may lead to just one batch
// and one message.
TEST_P(LoadTest, RequestsWhileABatchIsPendingWakeTheLoaderOnce)
{
    open(GetParam(), 5000);
    // Manual reset, so that one set() frees the waiting reader and lets later waits pass too.
    kv::threads::Event gate(kv::threads::Event::Reset::Manual);
    reader_->gate = &gate;
    ASSERT_EQ(document_->StartLoad(), S_OK);
    // Null with either source, since a batch's records show only after the receiver has applied
    // it.
    for (LONG row : {0, 0, 5, 1200, 3})
        EXPECT_EQ(document_->GetEvent(row), nullptr);
    gate.set();
    EXPECT_EQ(receiver_->waitFor(1).message, kLoadProgress);
    // Idle again at once: nothing else was asked for.
    EXPECT_EQ(document_->StartLoad(), S_OK);
    EXPECT_EQ(receiver_->count(), 1u);
    // StartLoad opens nothing itself. The first request does, so the second StartLoad leaves the
    // count at 1.
    EXPECT_EQ(manager_->opens.load(), 1);
}

TEST_P(LoadTest, RowsMoveOnlyWhenTheBatchIsApplied)
{
    // A view's row numbers name the rows it was told of: a batch read meanwhile must not
    // move them before its message is handled (a selection taken then would move twice).
    open(GetParam(), 250);
    ASSERT_EQ(document_->StartLoad(), S_OK);
    request(0);  // newest first: items 151 to 250 at rows 1000 to 1099
    const auto shown = document_->GetEvent(1000);
    ASSERT_NE(shown, nullptr);
    // The placeholder just before the cached rows; asking for it starts the second batch.
    EXPECT_EQ(document_->GetEvent(999), nullptr);
    // Waits until the message is there but leaves it unhandled, which holds the document between
    // reading and applying.
    ASSERT_TRUE(receiver_->arrived(2));
    EXPECT_EQ(document_->GetItemCount(), 1100);
    EXPECT_EQ(document_->GetEvent(1000), shown);
    EXPECT_EQ(document_->GetEvent(0), nullptr);  // waits for the batch, asks for nothing more

    const auto post = receiver_->waitFor(2);
    EXPECT_TRUE(post.applied);
    EXPECT_EQ(post.shift.headShift, 100);
    EXPECT_EQ(document_->GetItemCount(), 1200);
    // The same record, 100 rows further down: items 51 to 150 now take rows 1000 to 1099.
    EXPECT_EQ(document_->GetEvent(1100), shown);
    EXPECT_EQ(numberAt(1000), 51);
    EXPECT_EQ(receiver_->count(), 2u);
}

TEST_P(LoadTest, ANewLoadDropsABatchNotYetApplied)
{
    open(GetParam(), 250);
    ASSERT_EQ(document_->StartLoad(), S_OK);
    request(0);
    EXPECT_EQ(document_->GetEvent(0), nullptr);
    ASSERT_TRUE(receiver_->arrived(2));
    // The finished batch belongs to the old load. Applied now, it would put items 51 to 150 into a
    // cache that no longer has 151 to 250.
    ASSERT_EQ(document_->StartLoad(), S_OK);
    EXPECT_FALSE(receiver_->waitFor(2).applied) << "its message came after the new load began";
    EXPECT_EQ(document_->GetItemCount(), 1000) << "no rows until the new load's first batch";

    const auto first = request(0);
    EXPECT_TRUE(first.applied);
    // Counted from a single row again, as in any first batch.
    EXPECT_EQ(first.shift.headShift, 1099);
    EXPECT_EQ(document_->GetItemCount(), 1100);
    EXPECT_EQ(numberAt(1099), 250);
}

INSTANTIATE_TEST_SUITE_P(Sources, LoadTest, ::testing::Values(SourceKind::Reader, SourceKind::EventLog), kindName);

// Each case breaks the load at another point: in the first read, in a later one, when opening the
// sources or when creating the manager. The outcome is the same: no rows, an error text and no
// further requests.
TEST_F(DocumentTest, LoadFailuresAreShownLoggedAndStopFurtherRequests)
{
    const std::u16string computers = viewerString(kIdsComputersUnreadable);
    const struct {
        const char* name;
        FakeOpen local;
        FakeOpen remote;
        // The number of the reader call that fails; 0 where the load fails without one.
        int failingCall;
        std::u16string failure;
        bool manager;
        // Where a failure names computers, the part after its colon is appended as it stands, so
        // one expected text has a space before the names and the other has none.
        std::u16string text;
    } rows[] = {
        {"the reader fails", {}, {}, 1, u"broken record", true, viewerString(kIdsReaderFailed)},
        {"the reader fails later", {}, {}, 51, u"broken record", true, viewerString(kIdsReaderFailed)},
        {"the reader names computers", {}, {}, 1, u"Read: ZMT-HOST1, ZMT-HOST2", true, computers + u" ZMT-HOST1, ZMT-HOST2"},
        {"no source opens", {E_FAIL, nullptr, u"x"}, {E_FAIL, nullptr, u"no adaptor"}, 0, {}, true,
         viewerString(kIdsNoSource)},
        {"no source, computers", {E_FAIL, nullptr, u"x"}, {E_FAIL, nullptr, u"Read failed:SIM-HOST"}, 0, {}, true,
         computers + u"SIM-HOST"},
        {"no log manager", {}, {}, 0, {}, false, viewerString(kIdsNoSource)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new manager for each case, as its openings and logged texts add up.
        manager_ = kv::com::make<FakeLogManager>();
        receiver_ = std::make_shared<RecordingReceiver>();
        open(SourceKind::Reader, 500);
        // S_OK keeps what open() has set.
        if (row.local.result != S_OK)
            manager_->local = row.local;
        if (row.remote.result != S_OK)
            manager_->remote = row.remote;
        // Has to follow open(), which makes a new reader.
        reader_->failingCall = row.failingCall;
        reader_->failure = row.failure;
        if (!row.manager) {
            auto s = services();
            s.createLogManager = [](IQVXDiagnosticLogMgrEx**) { return REGDB_E_CLASSNOTREG; };
            make(std::move(s));
        }
        ASSERT_EQ(document_->StartLoad(), S_OK);
        const auto post = request(0);
        EXPECT_EQ(post.message, kLoadFailed);
        EXPECT_EQ(post.wParam, 0u);
        EXPECT_TRUE(document_->loadError());
        EXPECT_EQ(document_->errorText(), row.text);
        // Also 0 when call 51 fails: the records read before it are not kept.
        EXPECT_EQ(document_->GetItemCount(), 0);
        {
            std::lock_guard lock(manager_->logged->mutex);
            if (row.manager) {
                EXPECT_EQ(manager_->logged->texts, std::vector<std::u16string>{row.text});
                // Severity 1 and audience 8 are Error and Operator in the maps of
                // FieldTable::GetStandardEnum.
                EXPECT_EQ(manager_->logged->severityAudience, (std::vector<std::pair<LONG, LONG>>{{1, 8}}));
            } else {
                EXPECT_TRUE(manager_->logged->texts.empty());
            }
        }
        // Nothing more is asked for until a new load.
        EXPECT_EQ(document_->GetEvent(0), nullptr);
        EXPECT_EQ(document_->GetEvent(1100), nullptr);
        EXPECT_EQ(receiver_->count(), 1u);
        EXPECT_EQ(document_->StartLoad(), S_OK);
        EXPECT_FALSE(document_->loadError());
        // One opening when the local source works, two when the remote one is tried after it, none
        // without a manager.
        EXPECT_EQ(manager_->opens.load(), row.manager ? (row.local.result == S_OK ? 1 : 2) : 0);
    }
}

TEST_F(DocumentTest, StartLoadGivesUpOnABatchThatDoesNotEnd)
{
    open(SourceKind::Reader, 500);
    auto s = services();
    // Above 0, so that StartLoad waits for the loader a little before giving up; 1 ms keeps the
    // test quick.
    s.startLoadStep = std::chrono::milliseconds(1);
    make(std::move(s));
    kv::threads::Event gate(kv::threads::Event::Reset::Manual);
    reader_->gate = &gate;
    ASSERT_EQ(document_->StartLoad(), S_OK);
    EXPECT_EQ(document_->GetEvent(0), nullptr);
    EXPECT_EQ(document_->StartLoad(), E_FAIL);
    // Before waitFor, as the reader cannot finish its batch while the gate is shut.
    gate.set();
    // The batch went on undisturbed.
    const auto post = receiver_->waitFor(1);
    EXPECT_EQ(post.shift.headShift, 1099);
    EXPECT_EQ(document_->GetItemCount(), 1100);
    EXPECT_EQ(numberAt(1099), 500);
}

TEST_F(DocumentTest, EventLogEndsAndFailingRecords)
{
    // 30 records do not fill a batch, so the first one finds the end and 1030 rows become 30, a
    // change of 29 from a single row. Of 150 records with two failing, 100 calls give 98 records
    // and the block behind them stays.
    const struct {
        const char* name;
        LONG count;
        std::set<LONG> failing;
        bool endWithoutItem;
        bool oldest;
        LONG rows;
        int headShift;
        int tailGrowth;
    } rows[] = {
        {"the end answered S_OK without an item, oldest first", 30, {}, true, true, 30, 0, 999 + 30 - 1000},
        {"the end answered S_OK without an item, newest first", 30, {}, true, false, 30, 999 + 30 - 1000, 0},
        {"two unreadable records count as calls of the batch", 150, {5, 6}, false, true, 98 + 1000, 0, 999 + 98},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        receiver_ = std::make_shared<RecordingReceiver>();
        open(SourceKind::EventLog, row.count);
        eventLog_->failing = row.failing;
        eventLog_->endWithoutItem = row.endWithoutItem;
        document_->setInitialOldest(row.oldest);
        ASSERT_EQ(document_->StartLoad(), S_OK);
        const auto post = request(0);
        EXPECT_EQ(post.message, kLoadProgress);
        EXPECT_EQ(post.shift.headShift, row.headShift);
        EXPECT_EQ(post.shift.tailGrowth, row.tailGrowth);
        EXPECT_EQ(document_->GetItemCount(), row.rows);
        // One read call for each record and one that meets the end: min(30 + 1, 100) = 31. The
        // other case stops at 100.
        EXPECT_EQ(eventLog_->offsets.size(), std::size_t(std::min<LONG>(row.count + (row.endWithoutItem ? 1 : 0), 100)));
    }
}

TEST_F(DocumentTest, ChainsExpandAndCollapseInPlace)
{
    struct Hints : DocumentView {
        void OnUpdate(LONG hint, const RowShift* shift) override
        {
            hints.push_back(hint);
            EXPECT_EQ(shift, nullptr);
        }
        std::vector<LONG> hints;
    } view;
    // Item 3 is at row 2 and has 2 children, so showing them fills rows 3 and 4 and moves item 4
    // from row 3 to row 5.
    open(SourceKind::Reader, 10, {{3, 2}});
    document_->setInitialOldest(true);
    // Added before the load so that its reset hint is recorded too.
    document_->addView(&view);
    ASSERT_EQ(document_->StartLoad(), S_OK);
    request(0);
    ASSERT_EQ(document_->GetItemCount(), 10);
    auto parent = document_->GetEvent(2);
    ASSERT_EQ(parent->chainState, ChainState::HideChildren);

    document_->ToggleChildren(2, true, true);
    // The pointer taken before the toggle sees the change: the document alters the record it
    // handed out, not a copy.
    EXPECT_EQ(parent->chainState, ChainState::ShowChildren);
    EXPECT_EQ(document_->GetItemCount(), 12);
    EXPECT_EQ(document_->GetEvent(3)->message, u"child 1");
    EXPECT_EQ(document_->GetEvent(3)->chainState, ChainState::Child);
    EXPECT_EQ(document_->GetEvent(4)->chainState, ChainState::LastChild);
    EXPECT_EQ(numberAt(5), 4);
    document_->ToggleChildren(2, true, false);  // already shown: no second copy
    EXPECT_EQ(document_->GetItemCount(), 12);

    document_->ToggleChildren(2, false, true);
    EXPECT_EQ(parent->chainState, ChainState::HideChildren);
    EXPECT_EQ(document_->GetItemCount(), 10);
    EXPECT_EQ(numberAt(3), 4);
    document_->ToggleChildren(0, true, false);  // no chain: nothing to show
    EXPECT_EQ(document_->GetItemCount(), 10);
    // One reset for the load and one hint for each of the two toggles that changed the rows.
    EXPECT_EQ(view.hints, (std::vector<LONG>{kHintReset, kHintRows, kHintRows}));
    // view ends with this function while document_ lives on in the fixture, so the pointer has to
    // be taken out first.
    document_->removeView(&view);
}

TEST_F(DocumentTest, ARecordHandedOutOutlivesItsTrimming)
{
    open(SourceKind::Reader, 3000);
    document_->setInitialOldest(true);
    ASSERT_EQ(document_->StartLoad(), S_OK);
    request(0);
    // Held across the trimming: sixteen batches read 1600 items for 1500 rows, so item 1 leaves
    // the cache while this pointer keeps its record alive.
    const auto first = document_->GetEvent(0);
    for (int batch = 2; batch <= 16; ++batch)
        request(afterCache());
    EXPECT_NE(numberAt(1000), 1);
    EXPECT_EQ(first->verbosity, 1);
    EXPECT_EQ(first->message, u"event 1");
}

TEST(EventRecordTest, ReadsTheFieldsAndFlattensTheChain)
{
    // The chain has to come out as one level: three children in order, the last one marked, none
    // with children of its own.
    auto item = FakeItem::withChain(7, 3);
    item->severity = 2;
    const CEventRecord record(item.get());
    EXPECT_EQ(record.severity, 2);
    EXPECT_EQ(record.audience, 8);
    EXPECT_EQ(record.verbosity, 7);
    EXPECT_EQ(record.dateTime, 7.0);
    EXPECT_EQ(record.provider, u"SIM-1 Provider");
    EXPECT_EQ(record.message, u"event 7");
    EXPECT_EQ(record.userDescription, u"");
    EXPECT_EQ(record.chainState, ChainState::HideChildren);
    ASSERT_EQ(record.children.size(), 3u);
    const ChainState states[] = {ChainState::Child, ChainState::Child, ChainState::LastChild};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(record.children[i]->chainState, states[i]);
        EXPECT_EQ(record.children[i]->message, u"child " + kv::text::utf8ToUtf16(std::to_string(i + 1)));
        EXPECT_TRUE(record.children[i]->children.empty());
    }
    EXPECT_EQ(CEventRecord(kv::com::make<FakeItem>(1).get()).chainState, ChainState::None);
}

TEST(EventRecordTest, ExtendedFieldsComeInNameOrder)
{
    auto item = kv::com::make<FakeItem>(1);
    auto other = kv::com::make<FakeItem>(2);
    // Entered out of order and with different value types. The object has no text and gives an
    // empty string, which keeps names and values parallel.
    item->extended = {{u"zeta", Variant(std::int32_t(1))},
                      {u"Alpha", Variant(u"x")},
                      {u"beta", Variant(2.5)},
                      {u"object", Variant(static_cast<IUnknown*>(static_cast<IErrorInfo*>(other.get())))}};
    const CEventRecord record(item.get());
    // The entries already present show that fields are appended and the caller's own are kept.
    std::vector<std::u16string> names{u"kept"}, values{u"kept"};
    ASSERT_TRUE(record.GetExtendedFields(names, values));
    EXPECT_EQ(names, (std::vector<std::u16string>{u"kept", u"Alpha", u"beta", u"object", u"zeta"}));
    EXPECT_EQ(values, (std::vector<std::u16string>{u"kept", u"x", u"2.5", u"", u"1"}));

    const CEventRecord plain(kv::com::make<FakeItem>(3).get());
    names.clear();
    values.clear();
    EXPECT_FALSE(plain.GetExtendedFields(names, values));
    EXPECT_TRUE(names.empty());
}

TEST_F(DocumentTest, TheSourceGetsTheTextsSetBeforeTheLoad)
{
    open(SourceKind::Reader, 5);
    document_->SetConnectionString(u"<SourceControl/>");
    document_->setFilter(u"severity =1 ");
    ASSERT_EQ(document_->StartLoad(), S_OK);
    request(0);
    // Set after the source was opened, so that load keeps the first filter; the export below takes
    // this one.
    document_->setFilter(u"severity =2 ");
    EXPECT_EQ(manager_->received, (std::vector<std::u16string>{u"<SourceControl/>", u"severity =1 "}));

    Bstr file(u"/tmp/out.xml");
    EXPECT_EQ(document_->ExportMessages(file.get()), S_OK);
    EXPECT_EQ(manager_->persisted, (std::vector<std::u16string>{u"<SourceControl/>", u"severity =2 ", u"/tmp/out.xml"}));

    auto s = services();
    s.createLogManager = [](IQVXDiagnosticLogMgrEx**) { return REGDB_E_CLASSNOTREG; };
    make(std::move(s));
    EXPECT_EQ(document_->ExportMessages(file.get()), REGDB_E_CLASSNOTREG);
}

TEST_F(DocumentTest, AnEmptyConnectionStringIsReadFromTheCurrentFolder)
{
    // The process id keeps test runs at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("viewer-config-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // The current folder belongs to the whole process. It is put back before the test's folder is
    // deleted, so that later tests do not run in one that is gone.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    const struct {
        const char* name;
        std::u16string stored;
        const char* file;  // null: no file
        std::u16string expected;
    } rows[] = {
        {"file read", u"", "<SourceControl AdaptorCLSID=\"\"/>\n", u"<SourceControl AdaptorCLSID=\"\"/>\n"},
        {"stored text wins", u"<A/>", "<B/>", u"<A/>"},
        {"no file", u"", nullptr, u""},
        {"long file in chunks", u"", nullptr, std::u16string(5000, u'x')},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Otherwise the case without a file would read the one left by the case before.
        std::filesystem::remove(folder / "ObConfigure.xml");
        // The temporary streams close at the end of their statements, so the text is written
        // before the document reads it. No file text but an expected one selects the file of 5000
        // characters.
        if (row.file)
            std::ofstream(folder / "ObConfigure.xml") << row.file;
        else if (!row.expected.empty())
            std::ofstream(folder / "ObConfigure.xml") << std::string(5000, 'x');
        // A new document for each case, so that no text read earlier carries over.
        open(SourceKind::Reader, 0);
        document_->SetConnectionString(row.stored);
        EXPECT_EQ(document_->GetConnectionString(), row.expected);
    }
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kv::diagnostics::viewer::testing
