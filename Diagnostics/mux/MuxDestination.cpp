/*
 * Runs one diagnostic adaptor on a thread of its own and feeds it the log items that its routing
 * masks let through. Callers post completions to a queue; the thread takes them in batches,
 * filters each item with its chain of children, hands the result to the adaptor and completes the
 * entry with the outcome. The masks come from the adaptor's registry key and are read again when
 * the queue signals a change. An adaptor that fails or declines to start has its entries completed
 * with S_FALSE.
 */
#include "Diagnostics/mux/MuxDestination.h"

#include "Diagnostics/core/QVXDiagnosticLog.h"
#include "Diagnostics/mux/MuxStrings.h"
#include "platform/com/ClassRegistry.h"
#include "platform/eventlog/EventLog.h"
#include "platform/text/Utf.h"

#include <chrono>
#include <vector>

namespace kv::diagnostics::mux {

using kv::com::ComPtr;

namespace {

// One error record, under the diagnostics' own event source, for an adaptor that cannot
// be created or started.
void ReportUnusableAdaptor(const CLSID& clsid)
{
    constexpr std::uint16_t kEngineerCategory = 3;
    constexpr std::uint32_t kEventId = 0x01FF03E9;
    // Reporting is best effort: without an event source the record is dropped and the caller goes
    // on.
    std::unique_ptr<kv::eventlog::EventSource> source;
    if (kv::eventlog::EventSource::open("OrbisynDiagnostics", source) != kv::eventlog::ERROR_SUCCESS)
        return;
    std::u16string text = LoadMuxString(kIdsAdaptorUnusable);
    if (const auto at = text.find(u"%s"); at != std::u16string::npos)
        text.replace(at, 2, kv::text::utf8ToUtf16(kv::com::toRegistryForm(clsid)));
    source->report(kv::eventlog::EVENTLOG_ERROR_TYPE, kEngineerCategory, kEventId, {text}, {});
}

}  // namespace

// Copies by saving to bytes and loading them into a new item; a failure on either side gives null,
// which callers must check.
ComPtr<CQVXDiagnosticLogItem> CloneItem(CQVXDiagnosticLogItem* item)
{
    std::vector<std::uint8_t> bytes;
    if (FAILED(item->SaveBytes(bytes)))
        return nullptr;
    auto copy = kv::com::make<CQVXDiagnosticLogItem>();
    return SUCCEEDED(copy->LoadBytes(bytes)) ? copy : nullptr;
}

CMuxDestination::CMuxDestination(const AdaptorKey& key, std::uint32_t queueLimit, std::size_t queueByteLimit,
                                 MemoryReturn& memory)
    : clsid_(key.clsid), initialMasks_(key.routingMask), keyName_(key.keyName), queue_(queueLimit, queueByteLimit),
      memory_(memory)
{
    // Started in the body, when the members the thread uses have been built. The wait covers only
    // the start of the thread, not that of the adaptor.
    thread_ = std::thread([this] { DestinationLoop(); });
    started_.wait();
}

CMuxDestination::~CMuxDestination()
{
    Stop();
    Join();
}

void CMuxDestination::Stop()
{
    // Only raises the signal. The loop empties the queue before it acts on it, so entries already
    // queued still reach the adaptor.
    queue_.Raise(CMuxQueue::kStop);
}

void CMuxDestination::Join()
{
    // The check allows Join to be called before the destructor calls it again.
    if (thread_.joinable())
        thread_.join();
}

bool CMuxDestination::PostItems(std::span<const CompletionPtr> completions)
{
    if (stopped_) {
        for (const auto& completion : completions)
            completion->Complete(S_FALSE);
        return false;
    }
    const bool wake = queue_.EnqueueItems(completions);
    // The loop sets stopped_ before it clears the queue. An entry added after that clearing would
    // never be completed, so the flag is tested again once the entry is in.
    if (stopped_)
        queue_.CompleteAll(S_FALSE);  // stopped while this item was queued
    return wake;
}

bool CMuxDestination::IsRouted(CQVXDiagnosticLogItem* item, bool ceMark) const
{
    const auto fields = item->Routing();
    if (!matrix_.routes(fields.severity, fields.audience, fields.ceMark, allowCE_ != 0))
        return false;
    // The mark of the post counts apart from the item's own: with ceMark set and allowCE_ 0, an
    // item is refused even if the matrix routes it.
    return !ceMark || allowCE_ != 0;
}

// Returns what the adaptor should see, or null if nothing is routed. A single item is passed on as
// it is; a chain is rebuilt from copies, because relinking would change the posted items. For A,
// B, C with B not routed, the walk from the end copies C, skips B, and copies A with C as its
// child.
ComPtr<CQVXDiagnosticLogItem> CMuxDestination::FilterItemChain(CQVXDiagnosticLogItem* item, bool ceMark) const
{
    IUnknown* first = nullptr;
    item->GetChild(&first);
    ComPtr<IUnknown> child;
    child.attach(first);
    if (!child)
        return IsRouted(item, ceMark) ? ComPtr<CQVXDiagnosticLogItem>(item) : nullptr;
    std::vector<ComPtr<CQVXDiagnosticLogItem>> chain{ComPtr<CQVXDiagnosticLogItem>(item)};
    for (CQVXDiagnosticLogItem* next = ItemImplementation(child.get()); next; next = ItemImplementation(child.get())) {
        chain.emplace_back(next);
        IUnknown* below = nullptr;
        next->GetChild(&below);
        child.attach(below);
    }
    ComPtr<CQVXDiagnosticLogItem> rebuilt;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!IsRouted(it->get(), ceMark))
            continue;
        auto copy = CloneItem(it->get());
        if (!copy)
            continue;
        copy->SetChild(rebuilt ? static_cast<IQVXDiagnosticLogItemEx*>(rebuilt.get()) : nullptr);
        rebuilt = copy;
    }
    return rebuilt;
}

void CMuxDestination::readKey(bool first)
{
    kv::registry::Key key;
    // Without the key, the matrix and allowCE_ stay as they are.
    if (openAdaptorKey(clsid_, key) != kv::registry::ERROR_SUCCESS)
        return;
    kv::registry::Value value;
    std::optional<RoutingMasks> masks;
    if (key.getValue("RoutingMask", value) == kv::registry::ERROR_SUCCESS)
        masks = parseRoutingMask(value);
    if (first)
        matrix_.open(masks, support_);
    else
        matrix_.reread(masks, support_);
    std::uint32_t allow = 0;
    if (key.getDword("AllowCE", allow) == kv::registry::ERROR_SUCCESS)
        allowCE_ = allow;
}

void CMuxDestination::DestinationLoop()
{
    // Set before the adaptor is created, so a slow adaptor does not hold up the constructor.
    started_.set();
    ComPtr<IQVXDiagnosticAdaptorIn> adaptor;
    HRESULT hr = CoCreateInstance(clsid_, nullptr, CLSCTX_INPROC_SERVER, IQVXDiagnosticAdaptorIn::kIid, adaptor.putVoid());
    if (SUCCEEDED(hr))
        hr = adaptor->Start();
    // An adaptor that declines or cannot be used answers S_FALSE from now on; one that
    // cannot be used leaves a record for the administrator.
    if (FAILED(hr))
        ReportUnusableAdaptor(clsid_);
    stopped_ = FAILED(hr) || hr == S_FALSE;
    if (!stopped_) {
        // The supported and default masks must be filled in before readKey, which passes them to
        // the matrix.
        LONG supported = 0, preset = 0;
        adaptor->GetSupportedAudiences(&supported, &preset);
        support_.supportedAudiences = static_cast<std::uint32_t>(supported);
        support_.defaultAudiences = static_cast<std::uint32_t>(preset);
        adaptor->GetSupportedSeverities(&supported, &preset);
        support_.supportedSeverities = static_cast<std::uint32_t>(supported);
        support_.defaultSeverities = static_cast<std::uint32_t>(preset);
        readKey(true);
        {
            // Published before settled_ is set, so whoever waits on that finds the adaptor in
            // place.
            std::lock_guard lock(adaptorMutex_);
            adaptor_ = adaptor;
        }
        settled_.set();
        for (;;) {
            const unsigned signals = queue_.WaitForWork();
            // Handled ahead of the batch, so entries taken in this round are routed by the new
            // masks.
            if (signals & CMuxQueue::kKeyChanged)
                readKey(false);
            std::size_t drained = 0;
            for (auto batch = queue_.TakeAll(); !batch.empty(); batch = queue_.TakeAll()) {
                for (auto& completion : batch) {
                    // Stays S_OK when no part of the chain is routed; the adaptor is then not
                    // called.
                    HRESULT result = S_OK;
                    if (CQVXDiagnosticLogItem* item = completion->item(); !item)
                        result = E_FAIL;  // a stream that holds no valid item
                    else if (auto routed = FilterItemChain(item, completion->ceMark()))
                        result = adaptor->LogItem(static_cast<IQVXDiagnosticLogItemEx*>(routed.get()));
                    completion->Complete(result);
                    drained += completion->bytes();
                }
                memory_.retire(batch);
                batch.clear();
            }
            memory_.drained(drained);
            if (signals & CMuxQueue::kStop)
                break;
        }
        std::lock_guard lock(adaptorMutex_);
        adaptor_ = nullptr;
    } else {
        // Set on failure too, so BuildAdaptorInfo does not sit out its full wait.
        settled_.set();
        queue_.CompleteAll(S_FALSE);
    }
    adaptor = nullptr;
}

HRESULT CMuxDestination::BuildAdaptorInfo(AdaptorInfo& info)
{
    // Asked right after the multiplexor started, the adaptor may still be starting.
    constexpr std::chrono::seconds kStartWait{10};
    settled_.wait(kStartWait);
    ComPtr<IQVXDiagnosticAdaptorIn> adaptor;
    {
        // Taking a reference under the lock keeps the adaptor alive if the loop ends meanwhile,
        // and lets the calls below run without the lock.
        std::lock_guard lock(adaptorMutex_);
        adaptor = adaptor_;
    }
    if (!adaptor || stopped_)
        return E_FAIL;
    LONG supported = 0, preset = 0;
    adaptor->GetSupportedAudiences(&supported, &preset);
    info.supportedAudiences = static_cast<std::uint32_t>(supported);
    adaptor->GetSupportedSeverities(&supported, &preset);
    info.supportedSeverities = static_cast<std::uint32_t>(supported);
    info.routed = matrix_.masks();
    kv::com::Bstr name;
    adaptor->GetAdaptorName(name.out());
    info.name = name.get() ? std::u16string(name.get(), SysStringLen(name.get())) : std::u16string();
    // Cuts a long name to kNameChars; a shorter one is not padded.
    info.name.resize(std::min(info.name.size(), AdaptorInfo::kNameChars));
    return S_OK;
}

HRESULT CMuxDestination::SetRoutingMask(const RoutingMasks& masks)
{
    kv::registry::Key key;
    if (openAdaptorKey(clsid_, key) != kv::registry::ERROR_SUCCESS)
        return E_ACCESSDENIED;
    // Routing changes at once, before the registry write, so the new masks apply even if
    // E_ACCESSDENIED is then returned for the write.
    matrix_.replace(masks);
    return key.setValue("RoutingMask", routingMaskValue(masks)) == kv::registry::ERROR_SUCCESS ? S_OK : E_ACCESSDENIED;
}

}  // namespace kv::diagnostics::mux
