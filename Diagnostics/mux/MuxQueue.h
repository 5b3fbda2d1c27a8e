// The queues of the multiplexor: ItemCompletion follows one submitted item through every
// destination and combines their results; CMuxQueue is a bounded first-in first-out list
// of them (one per destination), bounded in items and in bytes.
#pragma once

#include "Diagnostics/core/QVXDiagnosticLogItem.h"
#include "platform/threads/Event.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace kv::diagnostics::mux {

// Makes the item of a stream when a destination first needs it.
class ItemLoader {
public:
    // Null when the stream holds no valid item.
    virtual kv::com::ComPtr<CQVXDiagnosticLogItem> Load(std::span<const std::uint8_t> stream) const = 0;

protected:
    ~ItemLoader() = default;
};

class ItemCompletion {
public:
    // What an item takes in memory beside its stream's bytes (the objects that hold it).
    static constexpr std::size_t kHeldBytes = 640;

    // `bytes`: the size of the item's stream.
    ItemCompletion(kv::com::ComPtr<CQVXDiagnosticLogItem> item, bool ceMark,
                   std::shared_ptr<kv::threads::Event> event = nullptr, std::size_t bytes = 0)
        : item_(std::move(item)), ceMark_(ceMark), bytes_(bytes), event_(std::move(event))
    {
    }
    // An item that nobody waits for, kept as its stream: the first destination that needs
    // it has `loader` make it (so the thread that receives items only queues them), and
    // the last one done with it lets it go.
    ItemCompletion(std::vector<std::uint8_t> stream, bool ceMark, const ItemLoader& loader)
        : ceMark_(ceMark), bytes_(stream.size()), stream_(std::move(stream)), loader_(&loader)
    {
    }

    // A failure, once stored, stays; otherwise the last success other than S_FALSE wins.
    // The last outstanding answer sets the completion event.
    void Complete(HRESULT result);
    // The combined result, or E_PENDING while answers are outstanding.
    HRESULT GetResult();
    void SetPending(long count);

    // Null when its stream holds no valid item.
    CQVXDiagnosticLogItem* item();
    // Whether the item is made from its stream when first needed.
    bool deferred() const { return loader_ != nullptr; }
    // Whether a submitter waits for the result.
    bool awaited() const { return event_ != nullptr; }
    bool ceMark() const { return ceMark_; }
    // What the item counts against a queue's byte limit: about what it takes in memory.
    std::size_t bytes() const { return bytes_ + kHeldBytes; }

private:
    std::mutex mutex_;
    kv::com::ComPtr<CQVXDiagnosticLogItem> item_;
    const bool ceMark_;
    const std::size_t bytes_;
    std::shared_ptr<kv::threads::Event> event_;
    long pending_ = 1;
    HRESULT result_ = S_FALSE;
    const std::vector<std::uint8_t> stream_;
    const ItemLoader* const loader_ = nullptr;
    bool loaded_ = false;
};

using CompletionPtr = std::shared_ptr<ItemCompletion>;

// The queue also carries the wake-ups of the thread that drains it: items, and the signals
// of other threads (a stop, a key change); the thread is woken only while it waits. Items
// that nobody waits for are let gather a short while once the first has woken the thread,
// so that a stream of them costs one wake-up per batch instead of one per item; an awaited
// item, a full batch or a signal ends the gathering at once.
class CMuxQueue {
public:
    static constexpr std::size_t kOverflowDrop = 1024;
    static constexpr std::chrono::microseconds kGatherTime{500};
    static constexpr std::size_t kGatherItems = 256;
    enum Signal : unsigned { kStop = 1, kKeyChanged = 2 };

    // At most `limit` items and, beside the first item, `byteLimit` bytes of items
    // (ItemCompletion::bytes).
    explicit CMuxQueue(std::uint32_t limit, std::size_t byteLimit = SIZE_MAX) : limit_(limit), byteLimit_(byteLimit) {}
    // Completes every queued item with E_FAIL.
    ~CMuxQueue() { FailAll(); }

    // S_OK, or E_FAIL on overflow: then the newest queued items (up to 1024) complete with
    // E_OUTOFMEMORY, a warning item takes their place and `completion` is not queued.
    HRESULT EnqueueItem(const CompletionPtr& completion);
    // Queues the items in their order as EnqueueItem does, under one lock; an item refused
    // completes with E_FAIL. True when the draining thread waits: the caller then wakes it
    // with Wake, best once it holds no lock of its own.
    bool EnqueueItems(std::span<const CompletionPtr> completions);
    void Wake();
    // The draining thread: waits until items are queued or a signal is raised, and returns
    // the signals raised since its last wait.
    unsigned WaitForWork();
    void Raise(Signal signal);
    // Everything queued, oldest first.
    std::deque<CompletionPtr> TakeAll();
    void FailAll();
    // Completes every queued item with `result`.
    void CompleteAll(HRESULT result);
    std::size_t size();

private:
    HRESULT enqueueLocked(const CompletionPtr& completion, std::vector<CompletionPtr>& dropped);
    bool gathered() const;

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<CompletionPtr> items_;
    std::size_t bytes_ = 0;
    const std::uint32_t limit_;
    const std::size_t byteLimit_;
    unsigned signals_ = 0;
    bool waiting_ = false;    // the draining thread sleeps and nobody has woken it yet
    bool gathering_ = false;  // ... while items gather
    bool awaited_ = false;    // an awaited item is queued
};

// Gives the memory of drained items back to the system once enough has gone through
// since the last time, so that a burst does not leave the process at its peak size; and
// lets the thread that submitted items free them once the destinations are done: the
// allocator serves a thread fastest from what that thread freed, and a thread that frees
// what another allocated contends with it for the allocator's lock on every item.
class MemoryReturn {
public:
    static constexpr std::size_t kReturnAfter = 8u << 20;
    // Finished items kept for the submitting thread at most; past that the destination
    // frees them itself.
    static constexpr std::size_t kKeptItems = 1024;

    // A queue that is empty again has let go of `bytes` of items.
    void drained(std::size_t bytes);
    // Takes a destination's finished items, or leaves them to the caller when more than
    // kKeptItems would wait.
    void retire(std::deque<CompletionPtr>& done);
    // The submitting thread frees the finished items.
    void releaseRetired();

private:
    std::atomic<std::size_t> since_{0};
    std::mutex mutex_;
    std::vector<CompletionPtr> retired_;
};

// The item that reports an overflow: from this computer, provider "OrbisynDiagnostics",
// an Error for engineers.
kv::com::ComPtr<CQVXDiagnosticLogItem> MakeOverflowWarningItem();

}  // namespace kv::diagnostics::mux
