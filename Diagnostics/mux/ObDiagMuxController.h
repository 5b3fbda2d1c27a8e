// CObDiagMuxController: the multiplexor (coclass ObDiagMuxController), created once by
// the service host. It creates its router (and so every destination) first and then
// listens for the log managers' messages, so that no item that arrives is dropped.
#pragma once

#include "Diagnostics/mux/MuxRouter.h"
#include "platform/com/ComObject.h"
#include "platform/com/Dispatch.h"
#include "platform/transport/Server.h"

inline constexpr CLSID CLSID_ObDiagMuxController = kv::com::guid("5D7A3C91-0B6E-4F28-9C4D-8E1F2A6B7C35");

struct IObDiagMuxController : IDispatch {
    KV_INTERFACE_IID("A2E64B1C-5F93-4D7A-8B06-3C9E1D4F7A52");

protected:
    ~IObDiagMuxController() = default;
};

namespace kv::diagnostics::mux {

class CMuxListener;

class CObDiagMuxController
    : public kv::com::ComObject<CObDiagMuxController, kv::com::Entry<IObDiagMuxController>,
                                kv::com::Entry<IDispatch, IObDiagMuxController>>,
      public kv::com::DispatchImpl<CObDiagMuxController, IObDiagMuxController> {
public:
    static constexpr bool kAggregatable = false;

    ~CObDiagMuxController();
    static const kv::com::DispatchTable& dispatchTable();
    // The class factory's creation: the object exists only once it listens.
    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv);

    HRESULT FinalConstruct();
    HRESULT OnMessage(const std::shared_ptr<kv::transport::Channel>& channel, const kv::transport::Message& message);
    // The messages of one connection that arrived together: its runs of one-way items go
    // to the destinations as one batch each, everything else as OnMessage, all in order.
    void OnMessages(const std::shared_ptr<kv::transport::Channel>& channel,
                    std::span<const kv::transport::Message> messages);
    // Submits the leading one-way items of `messages` as one batch (taking their streams
    // out of messages it may change); returns how many messages it took. It waits for no
    // other thread, so the transport's reading thread may call it.
    template <class M>
    std::size_t TakeItems(std::span<M> messages);
    // Submits an item (`bytes`: the size of its stream) and, with `wait`, returns its
    // combined result once every destination has answered.
    HRESULT SubmitItem(kv::com::ComPtr<CQVXDiagnosticLogItem> item, bool ceMark, bool wait, std::size_t bytes = 0);

private:
    std::unique_ptr<CMuxRouter> router_;
    std::shared_ptr<CMuxListener> listener_;
    std::unique_ptr<kv::transport::Server> server_;
};

}  // namespace kv::diagnostics::mux
