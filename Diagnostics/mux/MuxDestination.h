// CMuxDestination: one installed adaptor in the multiplexor, with its own queue and
// thread. The thread creates and starts the adaptor, follows routing changes of the
// adaptor's key, and hands each queued item (reduced to the part the routing accepts)
// to the adaptor's intake.
#pragma once

#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnosticTaps.h"
#include "Diagnostics/core/DiagnosticMessage.h"
#include "Diagnostics/core/RoutingMatrix.h"
#include "Diagnostics/mux/MuxQueue.h"

#include <atomic>
#include <span>
#include <thread>

namespace kv::diagnostics::mux {

class CMuxDestination {
public:
    // Returns once the thread has started. `memory` is told when the queue has drained.
    CMuxDestination(const AdaptorKey& key, std::uint32_t queueLimit, std::size_t queueByteLimit, MemoryReturn& memory);
    // Stops the thread (items still queued then fail).
    ~CMuxDestination();

    const CLSID& clsid() const { return clsid_; }

    // Queues the items in their order; true when the thread waits for them: the caller
    // then wakes it (Wake), best once it holds no lock.
    bool PostItems(std::span<const CompletionPtr> completions);
    void Wake() { queue_.Wake(); }
    void Stop();
    void Join();
    // The adaptor's key changed.
    void KeyChanged() { queue_.Raise(CMuxQueue::kKeyChanged); }

    // The info block and the adaptor's class, E_FAIL when the adaptor is not running.
    HRESULT BuildAdaptorInfo(AdaptorInfo& info);
    // Writes the masks to the adaptor's key and takes them; E_ACCESSDENIED without a key.
    HRESULT SetRoutingMask(const RoutingMasks& masks);

    bool IsRouted(CQVXDiagnosticLogItem* item, bool ceMark) const;
    // The routed part of the item's chain, as copies; the item itself when it has no
    // child and is routed; null when nothing is routed.
    kv::com::ComPtr<CQVXDiagnosticLogItem> FilterItemChain(CQVXDiagnosticLogItem* item, bool ceMark) const;

    bool stopped() const { return stopped_.load(); }
    std::uint32_t allowCE() const { return allowCE_.load(); }

private:
    void DestinationLoop();
    void readKey(bool first);

    const CLSID clsid_;
    const std::optional<RoutingMasks> initialMasks_;
    const std::string keyName_;
    CMuxQueue queue_;
    MemoryReturn& memory_;
    RoutingMatrix matrix_;
    AdaptorSupport support_;
    std::atomic<bool> stopped_{false};
    std::atomic<std::uint32_t> allowCE_{0};
    std::mutex adaptorMutex_;
    kv::com::ComPtr<IQVXDiagnosticAdaptorIn> adaptor_;  // set while running
    kv::threads::Event started_{kv::threads::Event::Reset::Manual};
    kv::threads::Event settled_{kv::threads::Event::Reset::Manual};  // the adaptor runs, or never will
    std::thread thread_;
};

// A copy of the item through its stream.
kv::com::ComPtr<CQVXDiagnosticLogItem> CloneItem(CQVXDiagnosticLogItem* item);

}  // namespace kv::diagnostics::mux
