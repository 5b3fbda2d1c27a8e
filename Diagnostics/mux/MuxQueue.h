// The queues of the multiplexor: ItemCompletion follows one submitted item through every
// destination and combines their results; CMuxQueue is a bounded first-in first-out list
// of them (one per destination), bounded in items and in bytes.
#pragma once

#include "Diagnostics/core/QVXDiagnosticLogItem.h"
#include "platform/threads/Event.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace kv::diagnostics::mux {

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

    // A failure, once stored, stays; otherwise the last success other than S_FALSE wins.
    // The last outstanding answer sets the completion event.
    void Complete(HRESULT result);
    // The combined result, or E_PENDING while answers are outstanding.
    HRESULT GetResult();
    void SetPending(long count);

    CQVXDiagnosticLogItem* item() const { return item_.get(); }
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
};

using CompletionPtr = std::shared_ptr<ItemCompletion>;

class CMuxQueue {
public:
    static constexpr std::size_t kOverflowDrop = 1024;

    // At most `limit` items and, beside the first item, `byteLimit` bytes of items
    // (ItemCompletion::bytes).
    explicit CMuxQueue(std::uint32_t limit, std::size_t byteLimit = SIZE_MAX) : limit_(limit), byteLimit_(byteLimit) {}
    // Completes every queued item with E_FAIL.
    ~CMuxQueue() { FailAll(); }

    // S_OK, or E_FAIL on overflow: then the newest queued items (up to 1024) complete with
    // E_OUTOFMEMORY, a warning item takes their place and `completion` is not queued.
    HRESULT EnqueueItem(const CompletionPtr& completion);
    // Everything queued, oldest first.
    std::deque<CompletionPtr> TakeAll();
    void FailAll();
    // Completes every queued item with `result`.
    void CompleteAll(HRESULT result);
    std::size_t size();

private:
    std::mutex mutex_;
    std::deque<CompletionPtr> items_;
    std::size_t bytes_ = 0;
    const std::uint32_t limit_;
    const std::size_t byteLimit_;
};

// Gives the memory of drained items back to the system once enough has gone through
// since the last time, so that a burst does not leave the process at its peak size.
class MemoryReturn {
public:
    static constexpr std::size_t kReturnAfter = 8u << 20;
    // A queue that is empty again has let go of `bytes` of items.
    void drained(std::size_t bytes);

private:
    std::atomic<std::size_t> since_{0};
};

// The item that reports an overflow: from this computer, provider "OrbisynDiagnostics",
// an Error for engineers.
kv::com::ComPtr<CQVXDiagnosticLogItem> MakeOverflowWarningItem();

}  // namespace kv::diagnostics::mux
