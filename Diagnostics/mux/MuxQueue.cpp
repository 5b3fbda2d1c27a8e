/*
 * Holds submitted items until a destination's thread takes them, and combines the destinations'
 * answers into one result per item. A submitter adds its batch under the queue's lock and learns
 * whether the draining thread needs a wake-up; that thread sleeps in WaitForWork and can then take
 * the whole queue at once. Dropped, refused and failed items are answered after the queue's lock
 * is released, since an answer takes the item's own lock and may free the item. MemoryReturn
 * collects finished items for the submitting thread to free.
 */
#include "Diagnostics/mux/MuxQueue.h"

#include "Diagnostics/core/QVXDiagnosticLog.h"
#include "Diagnostics/mux/MuxStrings.h"

#include <malloc.h>

#include <algorithm>

namespace kv::diagnostics::mux {

void ItemCompletion::Complete(HRESULT result)
{
    // Locals are destroyed in reverse order, so this must stay declared before the lock.
    kv::com::ComPtr<CQVXDiagnosticLogItem> done;  // let go outside the lock
    std::lock_guard lock(mutex_);
    if (!FAILED(result_) && result != S_FALSE)
        result_ = result;
    if (--pending_ != 0)
        return;
    if (event_)
        event_->set();
    if (loader_)
        done = std::move(item_);  // freed by the thread that made it when one destination has it
}

CQVXDiagnosticLogItem* ItemCompletion::item()
{
    // Another destination that needs it meanwhile waits for it on the lock.
    std::lock_guard lock(mutex_);
    if (loader_ && !loaded_) {
        item_ = loader_->Load(stream_);
        // Set for a null result too, so an invalid stream is read once; it also keeps the item
        // from being made again after the last answer has let it go.
        loaded_ = true;
    }
    return item_.get();
}

HRESULT ItemCompletion::GetResult()
{
    std::lock_guard lock(mutex_);
    return pending_ <= 0 ? result_ : E_PENDING;
}

void ItemCompletion::SetPending(long count)
{
    std::lock_guard lock(mutex_);
    pending_ = count;
}

kv::com::ComPtr<CQVXDiagnosticLogItem> MakeOverflowWarningItem()
{
    auto item = kv::com::make<CQVXDiagnosticLogItem>();
    const auto put = [&](std::u16string_view name, const kv::com::Variant& value) {
        kv::com::Bstr field(name);
        item->PutParam(field.get(), value);
    };
    put(u"location", kv::com::Variant(std::u16string_view(ComputerName())));
    put(u"provider", kv::com::Variant(u"OrbisynDiagnostics"));
    put(u"msgtext", kv::com::Variant(std::u16string_view(LoadMuxString(kIdsQueueOverflow))));
    put(u"severity", kv::com::Variant(std::int32_t{1}));
    put(u"audience", kv::com::Variant(std::int32_t{4}));
    return item;
}

HRESULT CMuxQueue::enqueueLocked(const CompletionPtr& completion, std::vector<CompletionPtr>& dropped)
{
    // An empty queue takes an item of any size. The min keeps the unsigned subtraction from
    // wrapping: with a limit of 1000 bytes and 2640 queued, 0 bytes are left and the next item is
    // refused.
    if (items_.size() < limit_ &&
        (items_.empty() || completion->bytes() <= byteLimit_ - std::min(bytes_, byteLimit_))) {
        items_.push_back(completion);
        bytes_ += completion->bytes();
        awaited_ = awaited_ || completion->awaited();
        return S_OK;
    }
    for (std::size_t i = 0; i < kOverflowDrop && !items_.empty(); ++i) {
        bytes_ -= items_.back()->bytes();
        dropped.push_back(std::move(items_.back()));
        items_.pop_back();
    }
    // The call nests until the warning fits: each further round drops at least one item, and an
    // empty queue accepts it. A full queue of 3000 items loses 1024, then holds 1976 and the
    // warning.
    if (limit_ > 0)
        enqueueLocked(std::make_shared<ItemCompletion>(MakeOverflowWarningItem(), false), dropped);
    return E_FAIL;
}

HRESULT CMuxQueue::EnqueueItem(const CompletionPtr& completion)
{
    std::vector<CompletionPtr> dropped;
    HRESULT hr;
    {
        std::lock_guard lock(mutex_);
        hr = enqueueLocked(completion, dropped);
    }
    for (auto& c : dropped)
        c->Complete(E_OUTOFMEMORY);
    return hr;
}

bool CMuxQueue::EnqueueItems(std::span<const CompletionPtr> completions)
{
    std::vector<CompletionPtr> dropped, refused;
    bool wake;
    {
        std::lock_guard lock(mutex_);
        for (const auto& completion : completions)
            if (FAILED(enqueueLocked(completion, dropped)))
                refused.push_back(completion);
        // While items gather, the thread is left asleep until an awaited item or a full batch is
        // there; its own time-out picks up smaller batches.
        wake = waiting_ && !items_.empty() && (!gathering_ || gathered());
        if (wake)
            waiting_ = false;  // one wake-up is enough
    }
    for (auto& c : dropped)
        c->Complete(E_OUTOFMEMORY);
    for (auto& c : refused)
        c->Complete(E_FAIL);
    return wake;
}

void CMuxQueue::Wake()
{
    ready_.notify_one();
}

bool CMuxQueue::gathered() const
{
    return awaited_ || items_.size() >= kGatherItems;
}

unsigned CMuxQueue::WaitForWork()
{
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] {
        waiting_ = signals_ == 0 && items_.empty();
        return !waiting_;
    });
    if (signals_ == 0 && !gathered()) {
        gathering_ = true;
        ready_.wait_for(lock, kGatherTime, [&] {
            waiting_ = signals_ == 0 && !gathered();
            return !waiting_;
        });
        // A time-out can leave waiting_ true; uncleared, it would have submitters wake a thread
        // that is already at work.
        gathering_ = waiting_ = false;
    }
    return std::exchange(signals_, 0);
}

void CMuxQueue::Raise(Signal signal)
{
    {
        std::lock_guard lock(mutex_);
        // Signals add up: a stop and a key change raised before the thread looks are returned
        // together as 3.
        signals_ |= signal;
    }
    ready_.notify_one();
}

std::deque<CompletionPtr> CMuxQueue::TakeAll()
{
    std::lock_guard lock(mutex_);
    bytes_ = 0;
    awaited_ = false;
    return std::exchange(items_, {});
}

void MemoryReturn::drained(std::size_t bytes)
{
    // The exchange lets one thread claim the total when two cross the mark together. Calls with 5
    // MiB and then 4 MiB make 9 MiB, so the second one trims and counting restarts at 0.
    if (since_.fetch_add(bytes) + bytes >= kReturnAfter && since_.exchange(0) >= kReturnAfter)
        ::malloc_trim(0);  // the allocator keeps freed memory otherwise
}

void MemoryReturn::retire(std::deque<CompletionPtr>& done)
{
    std::lock_guard lock(mutex_);
    if (retired_.size() + done.size() > kKeptItems)
        return;
    try {
        retired_.insert(retired_.end(), std::make_move_iterator(done.begin()), std::make_move_iterator(done.end()));
    } catch (const std::bad_alloc&) {
        return;  // those not moved are freed by the caller
    }
    done.clear();
}

void MemoryReturn::releaseRetired()
{
    // Swapped out under the lock but destroyed after it, so that destinations retiring items do
    // not wait for the frees.
    std::vector<CompletionPtr> done;
    {
        std::lock_guard lock(mutex_);
        if (retired_.empty())
            return;
        done.swap(retired_);
        retired_.reserve(done.size());
    }
}

void CMuxQueue::CompleteAll(HRESULT result)
{
    for (auto& c : TakeAll())
        c->Complete(result);
}

void CMuxQueue::FailAll()
{
    CompleteAll(E_FAIL);
}

std::size_t CMuxQueue::size()
{
    std::lock_guard lock(mutex_);
    return items_.size();
}

}  // namespace kv::diagnostics::mux
