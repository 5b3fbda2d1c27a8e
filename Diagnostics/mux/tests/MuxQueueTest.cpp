// Overflow of a bounded queue: the newest entries (up to 1024) are dropped, a warning
// item takes their place and the new item is refused.
#include "Diagnostics/mux/MuxQueue.h"
#include "Diagnostics/mux/tests/MuxFixture.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace kv::diagnostics::mux {
namespace {

// One row of the overflow test: a queue filled to `limit` entries, and how many of those the next
// item must push out. The count is the smaller of `limit` and 1024.
struct OverflowCase {
    std::uint32_t limit;
    std::size_t droppedExpected;
};

class QueueOverflow : public ::testing::TestWithParam<OverflowCase> {
protected:
    kv::testing::TempMachineRoot root_;
};

CompletionPtr completion()
{
    return std::make_shared<ItemCompletion>(kv::com::make<CQVXDiagnosticLogItem>(), false);
}

TEST_P(QueueOverflow, DropsTheNewestQueuesTheWarningAndRefusesTheItem)
{
    const auto [limit, droppedExpected] = GetParam();
    CMuxQueue queue(limit);
    // Keeps a reference to each completion, so its result can still be read after the queue has
    // let go of it.
    std::vector<CompletionPtr> queued;
    for (std::uint32_t i = 0; i < limit; ++i) {
        queued.push_back(completion());
        ASSERT_EQ(queue.EnqueueItem(queued.back()), S_OK);
    }
    auto refused = completion();
    EXPECT_EQ(queue.EnqueueItem(refused), E_FAIL);
    // The queue only reports the refusal through its return value and leaves the refused
    // completion unanswered, unlike the dropped ones, which it completes with E_OUTOFMEMORY.
    EXPECT_EQ(refused->GetResult(), E_PENDING);  // the caller completes it with the failure

    std::size_t dropped = 0;
    for (std::size_t i = 0; i < queued.size(); ++i) {
        const HRESULT hr = queued[i]->GetResult();
        if (hr == E_OUTOFMEMORY) {
            ++dropped;
            // Only the tail may go: with limit 1030 the first index allowed to be dropped is 1030
            // - 1024 = 6, so entries 0 to 5 must still be pending.
            EXPECT_GE(i, queued.size() - droppedExpected) << "an older entry was dropped";
        } else {
            EXPECT_EQ(hr, E_PENDING);
        }
    }
    EXPECT_EQ(dropped, droppedExpected);
    auto left = queue.TakeAll();
    // The survivors plus the warning: 1030 - 1024 + 1 = 7, and 3 - 3 + 1 = 1 when the whole queue
    // was dropped.
    ASSERT_EQ(left.size(), limit - droppedExpected + 1);
    const auto warning = left.back()->item()->Data();
    EXPECT_EQ(warning.provider, u"OrbisynDiagnostics");
    EXPECT_EQ(warning.severity, 1u);
    EXPECT_EQ(warning.audience, 4u);
}

// Limits below, at and above the 1024 entries that one overflow drops at most; only the last
// leaves older entries in place.
INSTANTIATE_TEST_SUITE_P(Limits, QueueOverflow,
                         ::testing::Values(OverflowCase{3, 3}, OverflowCase{1024, 1024}, OverflowCase{1030, 1024}));

// Makes every deferred item as a new, empty one.
class EmptyItems : public ItemLoader {
public:
    kv::com::ComPtr<CQVXDiagnosticLogItem> Load(std::span<const std::uint8_t>) const override
    {
        return kv::com::make<CQVXDiagnosticLogItem>();
    }
};

// Items made at once and items kept as their streams count alike.
TEST(QueueByteLimit, BoundsTheBytesOfItemsAndLetsOneLargeItemIntoAnEmptyQueue)
{
    kv::testing::TempMachineRoot root;
    constexpr std::size_t kStream = 1000;
    // What one entry counts against the byte limit: its stream plus a fixed overhead per held
    // item.
    constexpr std::size_t kEach = kStream + ItemCompletion::kHeldBytes;
    const EmptyItems loader;
    for (const bool deferred : {false, true}) {
        const auto sized = [&](std::size_t stream) {
            if (deferred)
                return std::make_shared<ItemCompletion>(std::vector<std::uint8_t>(stream), false, loader);
            // An item made at once has no stream to measure, so its size is passed along; the
            // deferred form above takes it from the vector's length.
            return std::make_shared<ItemCompletion>(kv::com::make<CQVXDiagnosticLogItem>(), false, nullptr, stream);
        };
        // Three entries fill the byte limit exactly and are accepted; the fourth would make 4 *
        // kEach and overflows, although only 3 of 100 item places are taken.
        CMuxQueue queue(100, 3 * kEach);
        std::vector<CompletionPtr> queued;
        for (int i = 0; i < 3; ++i) {
            queued.push_back(sized(kStream));
            ASSERT_EQ(queue.EnqueueItem(queued.back()), S_OK) << deferred;
        }
        EXPECT_EQ(queue.EnqueueItem(sized(kStream)), E_FAIL) << deferred;  // far below the item limit
        for (const auto& c : queued)
            EXPECT_EQ(c->GetResult(), E_OUTOFMEMORY) << deferred;
        EXPECT_EQ(queue.TakeAll().size(), 1u) << deferred;  // the warning

        // Over three times the byte limit by itself, yet accepted, because TakeAll has just
        // emptied the queue. Without that exception such an item could never be delivered.
        auto large = sized(10 * kEach);
        EXPECT_EQ(queue.EnqueueItem(large), S_OK) << deferred;
        EXPECT_EQ(queue.EnqueueItem(sized(kStream)), E_FAIL) << deferred;
        // The exception does not protect the large item afterwards: the next one overflows the
        // queue and pushes it out.
        EXPECT_EQ(large->GetResult(), E_OUTOFMEMORY) << deferred;
    }
}

// The draining thread wakes for every batch, gathering or not, and for the signals: no
// item is lost or reordered, an awaited item is delivered while no more follow, and the
// stop comes after the items queued before it.
TEST(QueueWakeUps, TheDrainingThreadGetsEveryItemInOrderAndTheSignals)
{
    kv::testing::TempMachineRoot root;
    CMuxQueue queue(100000);
    // Compared by address with the items in `sent`, which holds the completions until the end of
    // the test.
    std::vector<CQVXDiagnosticLogItem*> drained;
    std::mutex mutex;
    std::condition_variable changed;
    unsigned signals = 0;
    std::thread drainer([&] {
        for (;;) {
            const unsigned woke = queue.WaitForWork();
            std::lock_guard lock(mutex);
            // Drains before looking at the stop bit, so items queued ahead of kStop are still
            // taken in the round that ends the thread.
            for (auto& c : queue.TakeAll()) {
                drained.push_back(c->item());
                c->Complete(S_OK);
            }
            signals |= woke;
            changed.notify_all();
            if (woke & CMuxQueue::kStop)
                return;
        }
    });
    std::vector<CompletionPtr> sent;
    for (int batch = 0; batch < 200; ++batch) {
        // Batch sizes cycle from 1 to 7, giving 794 items in all, far below the limit of 100000,
        // so nothing here can overflow.
        std::vector<CompletionPtr> items(static_cast<std::size_t>(batch % 7 + 1));
        for (auto& c : items)
            c = completion();
        sent.insert(sent.end(), items.begin(), items.end());
        // EnqueueItems tells whether the drainer needs waking; the caller must then call Wake
        // itself.
        if (queue.EnqueueItems(items))
            queue.Wake();
    }
    auto event = std::make_shared<kv::threads::Event>(kv::threads::Event::Reset::Manual);
    sent.push_back(std::make_shared<ItemCompletion>(kv::com::make<CQVXDiagnosticLogItem>(), false, event));
    if (queue.EnqueueItems({&sent.back(), 1}))
        queue.Wake();
    EXPECT_TRUE(event->wait(std::chrono::seconds(20)));  // delivered without a signal or more items
    queue.Raise(CMuxQueue::kKeyChanged);
    {
        std::unique_lock lock(mutex);
        // Waits until the first signal has been seen, so that kKeyChanged has to wake the thread
        // by itself and cannot merely be collected together with kStop.
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return signals != 0; }));
    }
    queue.Raise(CMuxQueue::kStop);
    drainer.join();
    // Read without the mutex, which is fine once join has returned.
    EXPECT_EQ(signals, unsigned{CMuxQueue::kKeyChanged | CMuxQueue::kStop});
    ASSERT_EQ(drained.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(drained[i], sent[i]->item()) << i;
}

// Each row lists the answers of several destinations in order of arrival and the combined result.
// The first failure wins over later successes and failures, and S_FALSE remains only if no
// destination gave anything else.
TEST(ItemCompletion, AStoredFailureSticksAndSFalseNeverOverwrites)
{
    struct Row {
        std::vector<HRESULT> answers;
        HRESULT expected;
    };
    const Row rows[] = {
        {{E_FAIL, S_OK}, E_FAIL},
        {{S_OK, E_FAIL}, E_FAIL},
        {{S_OK, S_FALSE}, S_OK},
        {{S_FALSE, S_FALSE}, S_FALSE},
        {{E_ACCESSDENIED, E_FAIL}, E_ACCESSDENIED},
    };
    for (const auto& row : rows) {
        ItemCompletion c(kv::com::make<CQVXDiagnosticLogItem>(), false);
        c.SetPending(static_cast<long>(row.answers.size()));
        for (HRESULT hr : row.answers) {
            // Still pending before each answer, so no partial result shows until the number given
            // to SetPending has come in.
            EXPECT_EQ(c.GetResult(), E_PENDING);
            c.Complete(hr);
        }
        EXPECT_EQ(c.GetResult(), row.expected);
    }
}

}  // namespace
}  // namespace kv::diagnostics::mux
