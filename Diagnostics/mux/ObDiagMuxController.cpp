/*
 * Receives the messages of all connections, passes their items to the router and answers the
 * messages that expect a reply. Items nobody waits for take a short way: TakeItems wraps their
 * streams unread and posts a whole run of them at once. Other messages go one by one through
 * OnMessage, which builds the item at once, may block until the destinations have answered, and
 * sends the result back. The listener stands between transport and controller so that the
 * controller can cut itself off before it goes. Start-up and teardown depend on order: the router
 * exists before the server listens and shuts down after the server is gone.
 */
#include "Diagnostics/mux/ObDiagMuxController.h"

#include "Diagnostics/core/DiagnosticMessage.h"
#include "Diagnostics/core/QVXDiagnosticLogMgr.h"

#include <sched.h>

#include <algorithm>
#include <shared_mutex>

namespace kv::diagnostics::mux {

using kv::com::ComPtr;
using kv::transport::Channel;
using kv::transport::Message;

// Forwards the messages of every connection to the controller while it lives.
class CMuxListener : public kv::transport::ChannelListener {
public:
    explicit CMuxListener(CObDiagMuxController* controller) : controller_(controller) {}
    void detach()
    {
        // The exclusive lock waits for calls in progress, which hold it shared; once this returns,
        // no message reaches the controller.
        std::unique_lock lock(mutex_);
        controller_ = nullptr;
    }
    void onMessage(const std::shared_ptr<Channel>& channel, const Message& message) override
    {
        std::shared_lock lock(mutex_);
        if (controller_)
            controller_->OnMessage(channel, message);
    }
    void onMessages(const std::shared_ptr<Channel>& channel, std::span<const Message> messages) override
    {
        std::shared_lock lock(mutex_);
        if (controller_)
            controller_->OnMessages(channel, messages);
    }
    std::size_t takeAtOnce(const std::shared_ptr<Channel>&, std::span<Message> messages) override
    {
        std::shared_lock lock(mutex_);
        // The messages are not const here, so TakeItems moves their bodies instead of copying
        // them.
        return controller_ ? controller_->TakeItems(messages) : 0;
    }
    void onChannelClosed(const std::shared_ptr<Channel>&) override {}

private:
    std::shared_mutex mutex_;
    CObDiagMuxController* controller_;
};

namespace {

// The reading threads queue items themselves. Receiving an item costs the kernel about as
// much as the rest of its way to the adaptor's thread, so a machine with processors to
// spare reads with two; on a small one a second thread only adds wake-ups, each finding
// fewer items per read.
unsigned ReadingThreads()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the processors this thread may run on, not those of the machine; a failed call counts
    // as 1. 2 processors give 0, raised to 1; 8 give 2, and 32 give 8, cut to 2.
    const int processors = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return static_cast<unsigned>(std::clamp(processors / 4, 1, 2));
}

}  // namespace

HRESULT CObDiagMuxController::Create(IUnknown* outer, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    ComPtr<CObDiagMuxController> controller;
    HRESULT hr = kv::com::tryMake(controller);
    if (FAILED(hr))
        return hr;
    // On failure the object goes with the local pointer, so the destructor has to cope with
    // members that were never set.
    hr = controller->FinalConstruct();
    if (FAILED(hr))
        return hr;
    return static_cast<IObDiagMuxController*>(controller.get())->QueryInterface(riid, ppv);
}

HRESULT CObDiagMuxController::FinalConstruct()
{
    // Messages can arrive as soon as the server listens, so the router and the listener must be
    // ready first.
    router_ = std::make_unique<CMuxRouter>();
    listener_ = std::make_shared<CMuxListener>(this);
    kv::transport::Options options;
    options.maxConnections = readDword(kMaxConnections);
    options.maxConnectionsPerPeer = readDword(kMaxConnectionsPerPeer);
    options.readThreads = ReadingThreads();
    return kv::transport::Server::listen(readTransportEndpoints().listen, listener_, server_, options);
}

CObDiagMuxController::~CObDiagMuxController()
{
    // A call waiting in SubmitItem holds the listener's lock until the destinations answer, so
    // detach can only return while they still run. That is why the router shuts down last.
    if (listener_)
        listener_->detach();
    server_.reset();
    if (router_)
        router_->Shutdown();
}

const kv::com::DispatchTable& CObDiagMuxController::dispatchTable()
{
    static const kv::com::DispatchTable table{};
    return table;
}

HRESULT CObDiagMuxController::SubmitItem(ComPtr<CQVXDiagnosticLogItem> item, bool ceMark, bool wait, std::size_t bytes)
{
    if (!router_)
        return E_FAIL;
    // Without an event the completion counts as not awaited, and the destination's queue may let
    // it gather with others.
    auto event = wait ? std::make_shared<kv::threads::Event>(kv::threads::Event::Reset::Manual) : nullptr;
    CompletionPtr completion;
    try {
        completion = std::make_shared<ItemCompletion>(std::move(item), ceMark, event, bytes);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    router_->PostItems({&completion, 1});
    if (!wait)
        return S_OK;
    // There is no time limit: the wait ends with the last destination's answer, so each
    // destination must complete each item it was given, if only with a failure. The result is then
    // no longer E_PENDING.
    event->wait();
    return completion->GetResult();
}

namespace {

// The item of an item message; the CE mark travels as a property beside its stream.
HRESULT LoadItemFromMessage(const Message& message, ComPtr<CQVXDiagnosticLogItem>& item)
{
    const HRESULT hr = kv::com::tryMake(item);
    return FAILED(hr) ? hr : item->LoadBytes(message.body());
}

bool isCeMarked(const Message& message)
{
    // A missing property or any other value means unmarked.
    return message.property(kCeMarkProperty) == "1";
}

}  // namespace

template <class M>
std::size_t CObDiagMuxController::TakeItems(std::span<M> messages)
{
    if (!router_)
        return 0;
    std::vector<CompletionPtr> items;
    std::size_t taken = 0;
    for (; taken < messages.size(); ++taken) {
        M& message = messages[taken];
        // Stops at the first message of another type, so that it is not overtaken by items behind
        // it. For Item, Item, SyncItem, Item the result is 2.
        if (intProperty(message, kMsgTypeProperty).value_or(0) != static_cast<std::int32_t>(MsgType::Item))
            break;
        try {
            // The item is made from its stream by the destination that first needs it.
            std::vector<std::uint8_t> stream;
            // Const messages still belong to the caller, so their bodies are copied.
            if constexpr (std::is_const_v<M>)
                stream = message.body();
            else
                stream = std::move(message.body());
            items.push_back(std::make_shared<ItemCompletion>(std::move(stream), isCeMarked(message), router_->loader()));
        } catch (const std::bad_alloc&) {
            break;  // the rest wait for a dispatch thread
        }
    }
    // Posting the run as one batch takes the router's lock once and wakes a destination at most
    // once.
    if (!items.empty())
        router_->PostItems(items);
    return taken;
}

void CObDiagMuxController::OnMessages(const std::shared_ptr<Channel>& channel, std::span<const Message> messages)
{
    // Keeps the order of arrival. For Item, Item, SyncItem, Item: two are taken, OnMessage handles
    // the third and blocks until it is answered, and the next round takes the fourth.
    while (!messages.empty()) {
        const std::size_t taken = TakeItems(messages);
        if (taken < messages.size())
            OnMessage(channel, messages[taken]);
        // When all messages were taken, taken + 1 lies past the end; the min then yields an empty
        // span and ends the loop.
        messages = messages.subspan(std::min(taken + 1, messages.size()));
    }
}

HRESULT CObDiagMuxController::OnMessage(const std::shared_ptr<Channel>& channel, const Message& message)
{
    if (!channel)
        return E_INVALIDARG;
    const auto type = intProperty(message, kMsgTypeProperty).value_or(0);
    Message reply;
    HRESULT result = S_OK;
    switch (static_cast<MsgType>(type)) {
    // A plain item comes here when it was delivered singly or when TakeItems ran out of memory at
    // it.
    case MsgType::Item:
    case MsgType::SyncItem: {
        const bool wait = type == static_cast<std::int32_t>(MsgType::SyncItem);
        ComPtr<CQVXDiagnosticLogItem> item;
        result = LoadItemFromMessage(message, item);
        // The pointer is passed by copy, because the item is saved into the reply after the wait.
        if (SUCCEEDED(result))
            result = SubmitItem(item, isCeMarked(message), wait, message.body().size());
        // A plain item gets no reply, whatever became of it.
        if (!wait)
            return S_OK;
        setIntProperty(reply, kMsgTypeProperty, static_cast<std::int32_t>(MsgType::SyncAnswer));
        // If saving fails, the reply keeps the successful result but carries no item.
        if (SUCCEEDED(result) && FAILED(item->SaveBytes(reply.body())))
            reply.body().clear();
        break;
    }
    case MsgType::AdaptorRequest: {
        const auto clsid = decodeClsid(message.body());
        AdaptorInfo info;
        result = clsid ? router_->GetAdaptorInfo(*clsid, info) : E_INVALIDARG;
        if (SUCCEEDED(result)) {
            // No interface crosses a process: the client creates the adaptor by its class.
            const auto block = info.encode();
            const auto clsidBytes = encodeClsid(*clsid);
            // The body is the info block followed directly by the class id; on failure it stays
            // empty and the reply carries just the result.
            reply.body().assign(block.begin(), block.end());
            reply.body().insert(reply.body().end(), clsidBytes.begin(), clsidBytes.end());
        }
        break;
    }
    case MsgType::AdaptorList:
        reply.body() = encodeAdaptorList(router_->GetAdaptorList());
        break;
    case MsgType::RoutingChange: {
        const auto change = RoutingChange::decode(message.body());
        if (!change || message.body().size() != RoutingChange::kSize)
            return E_FAIL;
        result = router_->SetRoutingMask(change->clsid, change->masks);
        // Sent as a plain message, a routing change is applied without an answer.
        if (!message.isRequest())
            return S_OK;
        break;
    }
    default:
        return S_OK;
    }
    // Handed back unchanged, so that the sender can match the reply to its message.
    if (const auto transid = message.property(kTransIdProperty))
        reply.setProperty(kTransIdProperty, *transid);
    // The outcome travels in the reply; the return value below says only that the message was
    // handled.
    setIntProperty(reply, kHResultProperty, result);
    if (message.isRequest())
        channel->reply(message, reply, kMuxTimeout);
    else
        channel->send(reply, kMuxTimeout);
    return S_OK;
}

}  // namespace kv::diagnostics::mux
