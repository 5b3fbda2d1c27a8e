/*
 * Tests reading a log back item by item: first the decision where the next read starts, then whole
 * passes over the log that the adaptor writes. The decision table hands planRead a state and a
 * request and compares the plan that comes back, with no log involved. The fixture tests store
 * items through the adaptor, and readAll then walks them with ReadNextItem until a success code
 * other than S_OK ends the pass. Items carry their number in their text, so a gap, a repeat or a
 * wrong order shows in one vector comparison.
 */
#include "Diagnostics/native/LocalReader.h"
#include "Diagnostics/native/tests/NativeFixture.h"
#include "platform/registry/Registry.h"

namespace kv::diagnostics::native::testing {
namespace {

using D = ReadDirection;

struct PlanRow {
    const char* name;
    ReadState state;  // last, current, count, returned
    bool forward;
    LONG requested;
    LONG offset;
    // `start` is compared only where a seek is expected; the 0 in the reopen rows is filler.
    ReadPlan expected;  // seek, reopen, emptyBuffer, currentToCount, start
};

TEST(ReadNextItemPlan, DecisionTable)
{
    // Neighbouring rows differ in the input that turns the decision. Requested 5 starts at 6 when
    // record 5 was the one returned, but at 5 when `returned` is 0. Turning forwards adds the
    // offset: 7 + 3 = 10 stands with a count of 20, yet with a count of 10 the start falls back to
    // 7. Turning backwards subtracts it: 8 - 3 = 5, while 2 - 3 would fall below the first record,
    // so the requested 2 stays.
    const PlanRow rows[] = {
        {"forwards from the start", {D::None, 0, 10, 0}, true, -1, 0, {false, true, false, false, 0}},
        {"forwards, -1 after backwards", {D::Backwards, 4, 10, 4}, true, -1, 3, {false, true, false, false, 0}},
        {"forwards, a record number", {D::Forwards, 4, 10, 0}, true, 5, 0, {true, false, false, false, 5}},
        {"forwards, on after the record returned", {D::Forwards, 5, 10, 5}, true, 5, 0, {true, false, false, false, 6}},
        {"forwards after backwards", {D::Backwards, 4, 20, 4}, true, 7, 3, {true, false, true, false, 10}},
        {"forwards after backwards to the count", {D::Backwards, 4, 10, 4}, true, 7, 3, {true, false, true, false, 7}},
        {"forwards after backwards, current", {D::Backwards, 4, 10, 4}, true, 0, 2, {true, false, true, false, 6}},
        {"forwards, start at the count", {D::Forwards, 4, 10, 0}, true, 10, 2, {true, false, false, false, 8}},
        {"backwards from the newest", {D::None, 10, 10, 0}, false, -1, 0, {false, true, false, true, 0}},
        {"backwards after forwards", {D::Forwards, 8, 10, 8}, false, 8, 3, {true, false, true, false, 5}},
        {"backwards after forwards, small start", {D::Forwards, 2, 10, 2}, false, 2, 3, {true, false, true, false, 2}},
        {"backwards, empty log", {D::None, 0, 0, 0}, false, -1, 0, {true, false, false, false, 100}},
        {"backwards, requested 0", {D::Backwards, 7, 10, 0}, false, 0, 0, {true, false, false, false, 7}},
        {"backwards, on after the record returned", {D::Backwards, 7, 10, 7}, false, 7, 0, {true, false, false, false, 6}},
    };
    for (const auto& row : rows) {
        const ReadPlan plan = planRead(row.state, row.forward, row.requested, row.offset);
        EXPECT_EQ(plan.seek, row.expected.seek) << row.name;
        EXPECT_EQ(plan.reopen, row.expected.reopen) << row.name;
        EXPECT_EQ(plan.emptyBuffer, row.expected.emptyBuffer) << row.name;
        EXPECT_EQ(plan.currentToCount, row.expected.currentToCount) << row.name;
        if (row.expected.seek) {
            EXPECT_EQ(plan.start, row.expected.start) << row.name;
        }
    }
}

class LocalReadTest : public NativeFixture {
protected:
    // Logs items "m1".."mN" (each about 700 bytes, so that N = 120 spans several buffers).
    void logItems(int n)
    {
        for (int i = 1; i <= n; ++i) {
            // The blank after the number is needed: it is where std::stoi stops in readAll.
            const std::string text = "m" + std::to_string(i) + " " + std::string(300, 'x');
            ASSERT_EQ(adaptor_->LogItem(makeItem({4, 8, kv::text::utf8ToUtf16(text)}).get()), S_OK);
        }
    }

    struct Read {
        std::vector<int> items;  // the number after "m" of each item, in reading order
        int failures = 0;
        HRESULT last = S_OK;
        int lastWithItem = 0;  // the item that came with the final S_FALSE, 0 when none
    };

    // `record` starts at -1 and goes back in with each call, which is how the pass moves on. A
    // failed call is counted and reading continues, so one bad record doesn't hide those behind
    // it. The cap of 10000 calls ends a pass that never reports its end; `last` then isn't
    // S_FALSE, which the tests notice.
    Read readAll(bool forward)
    {
        auto local = as<IQvxDiagnosticNativeLocalRead>();
        Read out;
        LONG bytesLeft = 0, record = -1;
        for (int calls = 0; calls < 10000; ++calls) {
            ComPtr<IUnknown> unknown;
            out.last = local->ReadNextItem(&bytesLeft, unknown.put(), forward ? 1 : 0, 0, &record);
            if (unknown) {
                ComPtr<IQVXDiagnosticLogItemEx> item;
                unknown.as(item);
                Variant text;
                item->GetParam(Bstr(u"msgtext").get(), &text);
                // Skips the leading "m", so "m12 xxx" gives 12.
                out.items.push_back(std::stoi(kv::text::utf16ToUtf8({text.bstrVal + 1, SysStringLen(text.bstrVal) - 1})));
            }
            if (FAILED(out.last))
                ++out.failures;
            else if (out.last != S_OK) {
                out.lastWithItem = unknown ? out.items.back() : 0;
                break;
            }
        }
        return out;
    }
};

std::vector<int> range(int from, int to)
{
    std::vector<int> out;
    // Both ends are included and the direction follows from their order: range(1, 3) gives 1, 2, 3
    // and range(3, 1) gives 3, 2, 1.
    for (int i = from; from <= to ? i <= to : i >= to; i += from <= to ? 1 : -1)
        out.push_back(i);
    return out;
}

TEST_F(LocalReadTest, ForwardsGivesEveryRecordOnceAndEndsWithTheNewest)
{
    logItems(120);
    const Read read = readAll(true);
    EXPECT_EQ(read.items, range(1, 120));
    EXPECT_EQ(read.failures, 0);
    EXPECT_EQ(read.last, S_FALSE);
    EXPECT_EQ(read.lastWithItem, 120);
    LONG count = -1;
    EXPECT_EQ(as<IQvxDiagnosticNativeLocalRead>()->GetItemCount(&count), S_OK);
    EXPECT_EQ(count, 120);
}

TEST_F(LocalReadTest, BackwardsStartsWithTheNewestAndTheOldestComesWithSFalse)
{
    logItems(120);
    const Read read = readAll(false);
    EXPECT_EQ(read.items, range(120, 1));
    EXPECT_EQ(read.last, S_FALSE);
    EXPECT_EQ(read.lastWithItem, 1);
}

TEST_F(LocalReadTest, RecordWithoutItemFailsAloneAndReadingGoesOn)
{
    logItems(2);
    std::unique_ptr<kv::eventlog::EventSource> source;
    // Written past the adaptor, straight to the source, because LogItem would store a well-formed
    // item. One record has data that is no item, the other has none.
    ASSERT_EQ(kv::eventlog::EventSource::open("OrbisynDiagnostics", source), 0);
    ASSERT_EQ(source->report(4, 2, kItemEventId, {u"junk"}, {1, 2, 3, 4, 5}), 0);
    ASSERT_EQ(source->report(4, 2, kItemEventId, {u"no data"}, {}), 0);
    logItems(1);
    const Read read = readAll(true);
    // The second logItems call numbers from 1 again, hence the closing 1.
    EXPECT_EQ(read.items, (std::vector<int>{1, 2, 1}));
    EXPECT_EQ(read.failures, 2);
    EXPECT_EQ(read.last, S_FALSE);
}

TEST_F(LocalReadTest, MissingLogGivesNoItemAndLeavesTheCount)
{
    kv::registry::Key key;
    kv::registry::Key::open(kv::registry::Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Services\\Eventlog\\ObDiag",
                            key);
    key.deleteValue("File");
    // Calls the reader directly, since readAll takes S_OK as a reason to read on. The 77 shows
    // that GetItemCount reports success without touching its output.
    auto local = as<IQvxDiagnosticNativeLocalRead>();
    LONG bytesLeft = 0, record = -1, count = 77;
    ComPtr<IUnknown> item;
    EXPECT_EQ(local->ReadNextItem(&bytesLeft, item.put(), 1, 0, &record), S_OK);
    EXPECT_FALSE(item);
    EXPECT_EQ(local->GetItemCount(&count), S_OK);
    EXPECT_EQ(count, 77);
}

}  // namespace
}  // namespace kv::diagnostics::native::testing
