// The queues of the multiplexor: ItemCompletion follows one submitted item through every
// destination and combines their results; CMuxQueue is a bounded first-in first-out list
// of them (one for the router, one per destination).
#pragma once

#include "Diagnostics/core/QVXDiagnosticLogItem.h"
#include "platform/threads/Event.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace kv::diagnostics::mux {

class ItemCompletion {
public:
    ItemCompletion(kv::com::ComPtr<CQVXDiagnosticLogItem> item, bool ceMark,
                   std::shared_ptr<kv::threads::Event> event = nullptr)
        : item_(std::move(item)), ceMark_(ceMark), event_(std::move(event))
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

private:
    std::mutex mutex_;
    kv::com::ComPtr<CQVXDiagnosticLogItem> item_;
    const bool ceMark_;
    std::shared_ptr<kv::threads::Event> event_;
    long pending_ = 1;
    HRESULT result_ = S_FALSE;
};

using CompletionPtr = std::shared_ptr<ItemCompletion>;

class CMuxQueue {
public:
    static constexpr std::size_t kOverflowDrop = 1024;

    explicit CMuxQueue(std::uint32_t limit) : limit_(limit) {}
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
    const std::uint32_t limit_;
};

// The item that reports an overflow: from this computer, provider "OrbisynDiagnostics",
// an Error for engineers.
kv::com::ComPtr<CQVXDiagnosticLogItem> MakeOverflowWarningItem();

}  // namespace kv::diagnostics::mux
