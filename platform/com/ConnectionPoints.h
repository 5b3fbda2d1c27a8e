// Connection points: an object's outgoing interfaces (events), to which clients advise
// sinks. Events of a dispinterface reach every sink through IDispatch::Invoke.
//
//   class Thing : public ComObject<Thing, ..., Entry<IConnectionPointContainer>>,
//                 public ConnectionPointContainerImpl, ... {
//       Thing() : ConnectionPointContainerImpl({{DIID_IThingEvents, SinkKind::dispinterface},
//                                               {IID_IPropertyNotifySink, SinkKind::interface}}) {}
//       void done(long result) { connectionPoint(DIID_IThingEvents)->fire(3, result); }
//   };
//
// Sinks may be advised and unadvised from any thread, also by a sink while an event is
// being fired: firing walks a snapshot of the sinks taken when it starts.
#pragma once

#include "platform/com/ComPtr.h"
#include "platform/com/ComTypes.h"
#include "platform/com/Dispatch.h"
#include "platform/com/Enumerators.h"
#include "platform/com/Variant.h"

#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

struct IConnectionPointContainer;

struct CONNECTDATA {
    IUnknown* pUnk;
    DWORD dwCookie;
};

struct IEnumConnections : IUnknown {
    KV_INTERFACE_IID("B196B287-BAB4-101A-B69C-00AA00341D07");
    virtual HRESULT Next(ULONG cConnections, CONNECTDATA* rgcd, ULONG* pcFetched) = 0;
    virtual HRESULT Skip(ULONG cConnections) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnections** ppEnum) = 0;

protected:
    ~IEnumConnections() = default;
};
inline constexpr const IID& IID_IEnumConnections = IEnumConnections::kIid;

struct IConnectionPoint : IUnknown {
    KV_INTERFACE_IID("B196B286-BAB4-101A-B69C-00AA00341D07");
    virtual HRESULT GetConnectionInterface(IID* pIID) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) = 0;
    virtual HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) = 0;
    virtual HRESULT Unadvise(DWORD dwCookie) = 0;
    virtual HRESULT EnumConnections(IEnumConnections** ppEnum) = 0;

protected:
    ~IConnectionPoint() = default;
};
inline constexpr const IID& IID_IConnectionPoint = IConnectionPoint::kIid;

struct IEnumConnectionPoints : IUnknown {
    KV_INTERFACE_IID("B196B285-BAB4-101A-B69C-00AA00341D07");
    virtual HRESULT Next(ULONG cConnections, IConnectionPoint** ppCP, ULONG* pcFetched) = 0;
    virtual HRESULT Skip(ULONG cConnections) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnectionPoints** ppEnum) = 0;

protected:
    ~IEnumConnectionPoints() = default;
};
inline constexpr const IID& IID_IEnumConnectionPoints = IEnumConnectionPoints::kIid;

struct IConnectionPointContainer : IUnknown {
    KV_INTERFACE_IID("B196B284-BAB4-101A-B69C-00AA00341D07");
    virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) = 0;
    virtual HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) = 0;

protected:
    ~IConnectionPointContainer() = default;
};
inline constexpr const IID& IID_IConnectionPointContainer = IConnectionPointContainer::kIid;

struct IPropertyNotifySink : IUnknown {
    KV_INTERFACE_IID("9BFBBC02-EFF1-101A-84ED-00AA00341D07");
    virtual HRESULT OnChanged(DISPID dispID) = 0;
    // S_FALSE refuses the change.
    virtual HRESULT OnRequestEdit(DISPID dispID) = 0;

protected:
    ~IPropertyNotifySink() = default;
};
inline constexpr const IID& IID_IPropertyNotifySink = IPropertyNotifySink::kIid;

namespace kv::com {

// How a point's sinks are called: through IDispatch::Invoke (a dispinterface; a sink
// that does not answer the point's IID is accepted when it answers IDispatch), or
// through their own vtable.
enum class SinkKind { dispinterface, interface };

struct Connection {
    DWORD cookie;
    ComPtr<IUnknown> sink;  // the sink's pointer for the point's interface
};

template <>
struct EnumCopy<Connection, CONNECTDATA> {
    static HRESULT copy(const Connection& from, CONNECTDATA* to)
    {
        to->dwCookie = from.cookie;
        to->pUnk = nullptr;
        return from.sink.copyTo(&to->pUnk);
    }
    static void clear(CONNECTDATA* cd)
    {
        if (cd->pUnk)
            cd->pUnk->Release();
        cd->pUnk = nullptr;
    }
};

// One connection point. Its references are its container's (it lives as long as the
// container), but it is an object of its own for QueryInterface.
class ConnectionPoint final : public IConnectionPoint {
public:
    ConnectionPoint(IConnectionPointContainer& container, const IID& iid, SinkKind kind);
    ConnectionPoint(const ConnectionPoint&) = delete;
    ConnectionPoint& operator=(const ConnectionPoint&) = delete;
    ~ConnectionPoint() = default;

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT GetConnectionInterface(IID* pIID) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
    // Cookies count from 1. CONNECT_E_CANNOTCONNECT for a sink without the interface.
    HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
    HRESULT Unadvise(DWORD dwCookie) override;
    HRESULT EnumConnections(IEnumConnections** ppEnum) override;

    const IID& iid() const { return iid_; }
    // The advised sinks (their pointers for the point's interface), in the order of advice.
    std::vector<ComPtr<IUnknown>> sinks() const;

    // Invokes method `id` (DISPATCH_METHOD, LOCALE_USER_DEFAULT) on every sink of a
    // dispinterface point; `args` in call order. What the sinks return is ignored.
    void fire(DISPID id, std::span<const Variant> args) const;
    template <class... A>
    void fire(DISPID id, const A&... args) const
    {
        if constexpr (sizeof...(A) == 0) {
            fire(id, std::span<const Variant>());
        } else {
            const Variant values[] = {Variant(args)...};
            fire(id, std::span<const Variant>(values));
        }
    }

    // IPropertyNotifySink points: OnChanged to every sink.
    void firePropertyChanged(DISPID id) const;
    // IPropertyNotifySink points: S_FALSE as soon as a sink refuses the edit, else S_OK.
    HRESULT fireRequestEdit(DISPID id) const;

private:
    IConnectionPointContainer& container_;
    const IID iid_;
    const SinkKind kind_;
    mutable std::mutex mutex_;
    std::vector<Connection> connections_;
    DWORD nextCookie_ = 1;
};

struct ConnectionPointInfo {
    IID iid;
    SinkKind kind;
};

// IConnectionPointContainer over a fixed set of points, made at construction.
class ConnectionPointContainerImpl : public IConnectionPointContainer {
public:
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    // CONNECT_E_NOCONNECTION for an interface without a point.
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

    // The point for `iid`, or null.
    ConnectionPoint* connectionPoint(const IID& iid) const;

protected:
    explicit ConnectionPointContainerImpl(std::initializer_list<ConnectionPointInfo> points);
    ~ConnectionPointContainerImpl() = default;

private:
    std::vector<std::unique_ptr<ConnectionPoint>> points_;
};

}  // namespace kv::com
