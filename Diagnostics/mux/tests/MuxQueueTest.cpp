// Overflow of a bounded queue: the newest entries (up to 1024) are dropped, a warning
// item takes their place and the new item is refused.
#include "Diagnostics/mux/MuxQueue.h"
#include "Diagnostics/mux/tests/MuxFixture.h"

namespace kv::diagnostics::mux {
namespace {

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
    std::vector<CompletionPtr> queued;
    for (std::uint32_t i = 0; i < limit; ++i) {
        queued.push_back(completion());
        ASSERT_EQ(queue.EnqueueItem(queued.back()), S_OK);
    }
    auto refused = completion();
    EXPECT_EQ(queue.EnqueueItem(refused), E_FAIL);
    EXPECT_EQ(refused->GetResult(), E_PENDING);  // the caller completes it with the failure

    std::size_t dropped = 0;
    for (std::size_t i = 0; i < queued.size(); ++i) {
        const HRESULT hr = queued[i]->GetResult();
        if (hr == E_OUTOFMEMORY) {
            ++dropped;
            EXPECT_GE(i, queued.size() - droppedExpected) << "an older entry was dropped";
        } else {
            EXPECT_EQ(hr, E_PENDING);
        }
    }
    EXPECT_EQ(dropped, droppedExpected);
    auto left = queue.TakeAll();
    ASSERT_EQ(left.size(), limit - droppedExpected + 1);
    const auto warning = left.back()->item()->Data();
    EXPECT_EQ(warning.provider, u"OrbisynDiagnostics");
    EXPECT_EQ(warning.severity, 1u);
    EXPECT_EQ(warning.audience, 4u);
}

INSTANTIATE_TEST_SUITE_P(Limits, QueueOverflow,
                         ::testing::Values(OverflowCase{3, 3}, OverflowCase{1024, 1024}, OverflowCase{1030, 1024}));

TEST(QueueByteLimit, BoundsTheBytesOfItemsAndLetsOneLargeItemIntoAnEmptyQueue)
{
    kv::testing::TempMachineRoot root;
    constexpr std::size_t kStream = 1000;
    constexpr std::size_t kEach = kStream + ItemCompletion::kHeldBytes;
    const auto sized = [](std::size_t stream) {
        return std::make_shared<ItemCompletion>(kv::com::make<CQVXDiagnosticLogItem>(), false, nullptr, stream);
    };
    CMuxQueue queue(100, 3 * kEach);
    std::vector<CompletionPtr> queued;
    for (int i = 0; i < 3; ++i) {
        queued.push_back(sized(kStream));
        ASSERT_EQ(queue.EnqueueItem(queued.back()), S_OK);
    }
    EXPECT_EQ(queue.EnqueueItem(sized(kStream)), E_FAIL);  // far below the item limit
    for (const auto& c : queued)
        EXPECT_EQ(c->GetResult(), E_OUTOFMEMORY);
    EXPECT_EQ(queue.TakeAll().size(), 1u);  // the warning

    auto large = sized(10 * kEach);
    EXPECT_EQ(queue.EnqueueItem(large), S_OK);
    EXPECT_EQ(queue.EnqueueItem(sized(kStream)), E_FAIL);
    EXPECT_EQ(large->GetResult(), E_OUTOFMEMORY);
}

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
            EXPECT_EQ(c.GetResult(), E_PENDING);
            c.Complete(hr);
        }
        EXPECT_EQ(c.GetResult(), row.expected);
    }
}

}  // namespace
}  // namespace kv::diagnostics::mux
