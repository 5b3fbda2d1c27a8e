// Building items through a log: the checks of the insertion arguments and the cut of the
// message text; the answer to a synchronous send.
#include "Diagnostics/core/QVXDiagnosticLog.h"
#include "Diagnostics/core/QVXDiagnosticLogMgr.h"
#include "Diagnostics/core/tests/ItemFixture.h"
#include "platform/com/ErrorInfo.h"
#include "platform/threads/Event.h"

#include <cstdlib>
#include <new>
#include <optional>

namespace {

// The allocation of this thread that fails next: 1 the next one, 0 none.
thread_local int failingAllocation = 0;

}  // namespace

// Replaces the allocation of the whole test program. The count goes down only while it is above
// zero, so it fails once and then disarms itself: with 1 the next allocation throws and leaves 0
// behind. It is kept per thread, so background threads are not hit.
void* operator new(std::size_t size)
{
    if (failingAllocation > 0 && --failingAllocation == 0)
        throw std::bad_alloc();
    // malloc(0) may return null, which would be taken for lack of memory; operator new must give a
    // valid pointer for size 0 as well.
    if (void* p = std::malloc(size != 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}
// Goes through the throwing form so that both kinds of allocation share one count; the exception
// becomes the null that nothrow callers expect.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
// The allocations above come from malloc, so free is their match (the compiler cannot know).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
// free finds the size itself, so the sized form has no use for it.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace kv::diagnostics::testing {
namespace {

// GetErrorInfo hands over the error object of this thread and clears it, so a description can be
// read once per failure. Without an error object the result is empty.
std::u16string errorDescription()
{
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.put()) != S_OK)
        return {};
    Bstr d;
    info->GetDescription(d.out());
    return std::u16string(d.view());
}

class Log : public ::testing::Test {
protected:
    // The members are initialised before the body runs, so log_ already exists here.
    Log() { log_->Init(Bstr(u"here").get(), Bstr(u"provider").get()); }

    HRESULT build(const Variant& message, SAFEARRAY* arguments, ComPtr<IQVXDiagnosticLogItemEx>& item)
    {
        // The log takes a pointer to the array pointer. A null array is passed as a null outer
        // pointer, meaning no insertion arguments.
        return log_->BuildItemEx(nullptr, nullptr, QVXDiagSeverity_Info, static_cast<QVXDiagAudience>(1), 0, message,
                                 arguments ? &arguments : nullptr, nullptr, nullptr, item.put());
    }

    // Declared before log_, so the temporary machine root is there before the log is made and goes
    // away after it.
    kv::testing::TempMachineRoot root_;
    ComPtr<CQVXDiagnosticLog> log_ = kv::com::make<CQVXDiagnosticLog>();
};

struct ArrayCase {
    const char* what;
    VARTYPE type;
    // Each bound is an element count followed by the lower bound, so {2, 0} is two elements from
    // index 0.
    std::vector<SAFEARRAYBOUND> bounds;
    HRESULT expected;
    std::u16string_view description;
};

TEST_F(Log, InsertionArraysMustBeOneDimensionalVariants)
{
    // The last case breaks both rules and expects the message about dimensions, which fixes the
    // order of the checks.
    const ArrayCase cases[] = {
        {"one dimension of variants", VT_VARIANT, {{2, 0}}, S_OK, u""},
        {"two dimensions", VT_VARIANT, {{2, 0}, {2, 0}}, E_INVALIDARG,
         u"The insertion argument array must be one dimensional"},
        {"strings", VT_BSTR, {{2, 0}}, E_INVALIDARG, u"The insertion argument elements must be variants"},
        {"two dimensions of strings", VT_BSTR, {{1, 0}, {1, 0}}, E_INVALIDARG,
         u"The insertion argument array must be one dimensional"},
    };
    for (const auto& c : cases) {
        SAFEARRAY* array = SafeArrayCreate(c.type, static_cast<UINT>(c.bounds.size()), c.bounds.data());
        ASSERT_NE(array, nullptr) << c.what;
        ComPtr<IQVXDiagnosticLogItemEx> item;
        EXPECT_EQ(build(Variant(u"%1 %2"), array, item), c.expected) << c.what;
        // An item must come back exactly when the build succeeds; a refused array leaves the
        // pointer null.
        EXPECT_EQ(item != nullptr, c.expected == S_OK) << c.what;
        if (FAILED(c.expected)) {
            EXPECT_EQ(errorDescription(), c.description) << c.what;
        }
        // The array still belongs to the test after the build, whether it was accepted or not.
        SafeArrayDestroy(array);
    }
}

TEST_F(Log, MessageTextIsCutTo3000Characters)
{
    // Tries both sides of the limit: 2999 and 3000 stay whole, 3001 and 3500 both become 3000. The
    // build succeeds in all four cases, so the cut is not reported as an error.
    for (std::size_t length : {2999u, 3000u, 3001u, 3500u}) {
        const std::u16string input(length, u'x');
        ComPtr<IQVXDiagnosticLogItemEx> item;
        ASSERT_EQ(build(Variant(std::u16string_view(input)), nullptr, item), S_OK);
        Variant message;
        item->GetParam(Bstr(u"msgtext").get(), &message);
        EXPECT_EQ(text(message).size(), std::min<std::size_t>(length, 3000)) << length;
    }
}

// The multiplexor's answer to a synchronous send wakes the sender at once, also when the
// answer cannot be taken: the send then fails, and the lost answer leaves a trace.
TEST(SyncAnswer, WakesTheSenderWhateverHappens)
{
    kv::testing::TempMachineRoot root;
    auto answer = newItem();
    // The long text cannot sit in the internal buffer of a string, so decoding this item needs
    // memory from the heap and the failing allocation has something to hit.
    ASSERT_EQ(put(*answer, u"location", Variant(u"a location too long to be kept inside its string")), S_OK);
    std::vector<std::uint8_t> body;
    ASSERT_EQ(answer->SaveBytes(body), S_OK);

    const struct {
        const char* name;
        std::vector<std::uint8_t> body;
        HRESULT muxResult;
        bool noMemory;
        std::optional<HRESULT> result;  // none: any failure
        // Three bytes are too few even for the four-byte version, so that case cannot decode. It
        // accepts any failure code.
        bool traced;
    } cases[] = {
        {"an answer with the item", body, S_OK, false, S_OK, false},
        {"the multiplexor's failure", {}, E_FAIL, false, E_FAIL, false},
        {"an item that does not decode", {1, 2, 3}, S_OK, false, std::nullopt, false},
        {"no memory to decode the item", body, S_OK, true, E_OUTOFMEMORY, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = newItem();
        // A manual-reset event stays set, so the check after the call still sees a signal given
        // during the call.
        auto event = std::make_shared<kv::threads::Event>(kv::threads::Event::Reset::Manual);
        item->SetWaitEvent(event);
        // None of the definite results in the table equals E_PENDING, so an answer that left the
        // result alone would be noticed there.
        item->SetResult(E_PENDING);
        ::testing::internal::CaptureStderr();
        // Armed directly before the call, so that no allocation of the test's own preparation uses
        // up the failure.
        failingAllocation = c.noMemory ? 1 : 0;
        TakeSyncAnswer(*item, 7, c.muxResult, c.body);
        // Read before the reset below. A count that has dropped from 1 to 0 proves that the
        // failure really happened; had nothing been allocated, it would still be 1 and the case
        // would have tested nothing.
        const bool allocationFailed = c.noMemory && failingAllocation == 0;
        // Disarmed before anything else allocates, such as the string that receives the captured
        // output.
        failingAllocation = 0;
        const std::string trace = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(allocationFailed, c.noMemory);
        // A wait of zero only asks whether the event is already set, so the sender must have been
        // woken before TakeSyncAnswer returned.
        EXPECT_TRUE(event->wait(std::chrono::milliseconds(0))) << "the sender would wait for its time-out";
        if (c.result)
            EXPECT_EQ(item->GetResult(), *c.result);
        else
            EXPECT_TRUE(FAILED(item->GetResult())) << std::hex << item->GetResult();
        EXPECT_EQ(trace.find("answer to synchronous item 7 could not be taken") != std::string::npos, c.traced)
            << trace;
    }
}

}  // namespace
}  // namespace kv::diagnostics::testing
