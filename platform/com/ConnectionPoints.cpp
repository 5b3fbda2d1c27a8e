/*
 * Lets an object send events to the sinks its clients register. The container owns a fixed set of
 * points; a client finds one by interface identifier, and Advise asks the sink for that interface
 * and files the pointer under a cookie that Unadvise later takes. The firing methods call the
 * sinks from a copy of the list, so the mutex guards just the list and is not held while an event
 * is delivered. Points have no reference count of their own: holding one holds the container.
 */
#include "platform/com/ConnectionPoints.h"

#include <algorithm>
#include <array>

namespace kv::com {

namespace {
using ConnectionEnumerator = SnapshotEnumerator<IEnumConnections, CONNECTDATA, Connection>;
using PointEnumerator = SnapshotEnumerator<IEnumConnectionPoints, IConnectionPoint*, ComPtr<IConnectionPoint>>;
}  // namespace

ConnectionPoint::ConnectionPoint(IConnectionPointContainer& container, const IID& iid, SinkKind kind)
    : container_(container), iid_(iid), kind_(kind)
{
}

HRESULT ConnectionPoint::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
        *ppv = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG ConnectionPoint::AddRef() { return container_.AddRef(); }
ULONG ConnectionPoint::Release() { return container_.Release(); }

HRESULT ConnectionPoint::GetConnectionInterface(IID* pIID)
{
    if (!pIID)
        return E_POINTER;
    *pIID = iid_;
    return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC)
{
    if (!ppCPC)
        return E_POINTER;
    container_.AddRef();
    *ppCPC = &container_;
    return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie)
{
    if (!pdwCookie)
        return E_POINTER;
    *pdwCookie = 0;
    if (!pUnkSink)
        return E_POINTER;
    void* sink = nullptr;
    // The IDispatch fallback is limited to dispinterface points, whose sinks are called through
    // Invoke. For other points the stored pointer is called through the interface's own vtable, so
    // an IDispatch pointer there would reach the wrong methods.
    if (FAILED(pUnkSink->QueryInterface(iid_, &sink)) &&
        (kind_ != SinkKind::dispinterface || FAILED(pUnkSink->QueryInterface(IID_IDispatch, &sink))))
        return CONNECT_E_CANNOTCONNECT;
    // Every interface begins with IUnknown's slots, so the sink's pointer is kept as one.
    auto held = ComPtr<IUnknown>::adopt(static_cast<IUnknown*>(sink));
    // Taken only after QueryInterface has returned: that is the sink's code, and the mutex is not
    // recursive, so a call back into this point would otherwise deadlock.
    std::lock_guard lock(mutex_);
    connections_.push_back({nextCookie_, std::move(held)});
    *pdwCookie = nextCookie_++;
    return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD dwCookie)
{
    ComPtr<IUnknown> released;  // released after the lock: the sink's Release may call back
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(connections_.begin(), connections_.end(),
                               [&](const Connection& c) { return c.cookie == dwCookie; });
        if (it == connections_.end())
            return CONNECT_E_NOCONNECTION;
        released = std::move(it->sink);
        connections_.erase(it);
    }
    return S_OK;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** ppEnum)
{
    std::vector<Connection> snapshot;
    {
        std::lock_guard lock(mutex_);
        snapshot = connections_;
    }
    return createEnumerator<ConnectionEnumerator>(std::move(snapshot), ppEnum);
}

std::vector<ComPtr<IUnknown>> ConnectionPoint::sinks() const
{
    // Each copy holds a reference, so a sink that is unadvised during an event stays alive until
    // the walk ends, and may still receive that event.
    std::lock_guard lock(mutex_);
    std::vector<ComPtr<IUnknown>> result;
    result.reserve(connections_.size());
    for (const Connection& c : connections_)
        result.push_back(c.sink);
    return result;
}

void ConnectionPoint::fire(DISPID id, std::span<const Variant> args) const
{
    // Invoke takes the arguments last to first; the sinks may not change them. Events
    // have few arguments, so firing one (once per block of an update) allocates none.
    constexpr std::size_t kInline = 8;
    std::array<VARIANT, kInline> inlineArgs;
    std::vector<VARIANT> manyArgs;
    VARIANT* reversed = inlineArgs.data();
    if (args.size() > kInline) {
        manyArgs.resize(args.size());
        reversed = manyArgs.data();
    }
    // For fire(3, a, b) this leaves b in reversed[0] and a in reversed[1]. From nine arguments on,
    // the target is the vector's storage.
    std::copy(args.rbegin(), args.rend(), reversed);
    DISPPARAMS params{reversed, nullptr, static_cast<UINT>(args.size()), 0};
    for (const ComPtr<IUnknown>& sink : sinks()) {
        // A dispinterface pointer is an IDispatch pointer.
        auto* dispatch = reinterpret_cast<IDispatch*>(sink.get());
        dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
    }
}

// The cast relies on this point having been made for IID_IPropertyNotifySink, as Advise stores the
// sink's pointer for the point's own interface.
void ConnectionPoint::firePropertyChanged(DISPID id) const
{
    for (const ComPtr<IUnknown>& sink : sinks())
        reinterpret_cast<IPropertyNotifySink*>(sink.get())->OnChanged(id);
}

HRESULT ConnectionPoint::fireRequestEdit(DISPID id) const
{
    // Just S_FALSE refuses: an error code from a sink counts as consent. Sinks after the refusing
    // one are not asked.
    for (const ComPtr<IUnknown>& sink : sinks())
        if (reinterpret_cast<IPropertyNotifySink*>(sink.get())->OnRequestEdit(id) == S_FALSE)
            return S_FALSE;
    return S_OK;
}

ConnectionPointContainerImpl::ConnectionPointContainerImpl(std::initializer_list<ConnectionPointInfo> points)
{
    // The points receive a container still under construction, which works because their
    // constructor merely stores the reference.
    for (const ConnectionPointInfo& p : points)
        points_.push_back(std::make_unique<ConnectionPoint>(*this, p.iid, p.kind));
}

HRESULT ConnectionPointContainerImpl::EnumConnectionPoints(IEnumConnectionPoints** ppEnum)
{
    std::vector<ComPtr<IConnectionPoint>> all;
    for (const auto& p : points_)
        all.emplace_back(p.get());
    return createEnumerator<PointEnumerator>(std::move(all), ppEnum);
}

HRESULT ConnectionPointContainerImpl::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP)
{
    if (!ppCP)
        return E_POINTER;
    *ppCP = nullptr;
    ConnectionPoint* point = connectionPoint(riid);
    if (!point)
        return CONNECT_E_NOCONNECTION;
    point->AddRef();
    *ppCP = point;
    return S_OK;
}

// Needs no lock, since points_ does not change after construction. The returned pointer carries no
// reference of its own, which is why FindConnectionPoint adds one before handing it out.
ConnectionPoint* ConnectionPointContainerImpl::connectionPoint(const IID& iid) const
{
    for (const auto& p : points_)
        if (p->iid() == iid)
            return p.get();
    return nullptr;
}

}  // namespace kv::com
