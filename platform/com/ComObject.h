// ComObject: the base of a class that implements COM interfaces, like ATL's
// CComObjectRootEx with its interface map and CComObject/CComAggObject in one.
//
//   class Thing : public kv::com::ComObject<Thing, Entry<IThing2>, Entry<IThing, IThing2>,
//                                           Entry<IDispatch, IThing2>>,
//                 public IThing2 { ... };
//
// The class derives from its interfaces (directly or through helpers such as
// DispatchImpl); the entries list what QueryInterface answers, in that order.
// Entry<I, Via> answers I with the object's Via base (Via derives from I). IUnknown is
// answered with the first entry's pointer, which is the object's identity.
//
// Objects are created only through createInstance (for a class factory, with
// aggregation) or make<T>() (internal use): both build the most derived class, which
// supplies QueryInterface/AddRef/Release. Each live object holds a lock on its module
// (the library whose code it runs). A class that refuses aggregation declares
// `static constexpr bool kAggregatable = false;`.
//
// The outer unknown is set after the class's constructor has run, so a constructor must
// not hand out references to the object.
#pragma once

#include "platform/com/ComPtr.h"
#include "platform/com/module/Module.h"

#include <atomic>
#include <new>
#include <utility>

namespace kv::com {

// One row of an interface map: QueryInterface(iidOf<Interface>()) answers the object's
// `Via` base, seen as an Interface.
template <class Interface, class Via = Interface>
struct Entry {
    using InterfaceType = Interface;
    using ViaType = Via;
};

namespace detail {
template <class T>
class Instance;
}

template <class Derived, class FirstEntry, class... Entries>
class ComObject {
public:
    static constexpr bool kAggregatable = true;

    // The class-factory path. With `outer`, the object is aggregated: `riid` must be
    // IID_IUnknown and the result is the object's non-delegating inner IUnknown.
    static HRESULT createInstance(IUnknown* outer, REFIID riid, void** ppv);

    // The IUnknown that counts this object's references: the outer object's when
    // aggregated, else the object's own identity.
    IUnknown* controllingUnknown() noexcept { return outer_ ? outer_ : ownUnknown(); }

protected:
    ComObject() { moduleLock(); }
    ~ComObject() { moduleUnlock(); }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

private:
    template <class>
    friend class detail::Instance;

    template <class E>
    typename E::InterfaceType* entryPointer() noexcept
    {
        return static_cast<typename E::ViaType*>(static_cast<Derived*>(this));
    }
    IUnknown* ownUnknown() noexcept { return entryPointer<FirstEntry>(); }

    template <class E>
    bool answer(REFIID riid, void** ppv) noexcept
    {
        if (riid != iidOf<typename E::InterfaceType>())
            return false;
        auto* p = entryPointer<E>();
        p->AddRef();
        *ppv = p;
        return true;
    }

    // QueryInterface through the map, without delegation to an outer object.
    HRESULT queryMap(REFIID riid, void** ppv) noexcept
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown) {
            IUnknown* identity = ownUnknown();
            identity->AddRef();
            *ppv = identity;
            return S_OK;
        }
        if (answer<FirstEntry>(riid, ppv) || (answer<Entries>(riid, ppv) || ...))
            return S_OK;
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

    std::atomic<ULONG> refs_{0};
    IUnknown* outer_ = nullptr;
};

namespace detail {

// The most derived class of every object: the final overrider of IUnknown for all of
// T's interfaces.
template <class T>
class Instance final : public T {
public:
    template <class... A>
    explicit Instance(IUnknown* outer, A&&... args) : T(std::forward<A>(args)...)
    {
        this->outer_ = outer;
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        return this->outer_ ? this->outer_->QueryInterface(riid, ppv) : this->queryMap(riid, ppv);
    }
    ULONG AddRef() override { return this->outer_ ? this->outer_->AddRef() : addRefOwn(); }
    ULONG Release() override { return this->outer_ ? this->outer_->Release() : releaseOwn(); }

    IUnknown* inner() noexcept { return &inner_; }

private:
    ULONG addRefOwn() noexcept { return this->refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG releaseOwn()
    {
        // acq_rel: the thread that deletes sees every write made before other Releases.
        ULONG left = this->refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT innerQuery(REFIID riid, void** ppv)
    {
        if (ppv && riid == IID_IUnknown) {
            *ppv = &inner_;
            addRefOwn();
            return S_OK;
        }
        return this->queryMap(riid, ppv);
    }

    // The non-delegating IUnknown that an aggregating outer object holds.
    struct Inner final : IUnknown {
        explicit Inner(Instance& self) : self(self) {}
        HRESULT QueryInterface(REFIID riid, void** ppv) override { return self.innerQuery(riid, ppv); }
        ULONG AddRef() override { return self.addRefOwn(); }
        ULONG Release() override { return self.releaseOwn(); }
        Instance& self;
    };
    Inner inner_{*this};
};

}  // namespace detail

template <class Derived, class FirstEntry, class... Entries>
HRESULT ComObject<Derived, FirstEntry, Entries...>::createInstance(IUnknown* outer, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (outer && (!Derived::kAggregatable || riid != IID_IUnknown))
        return CLASS_E_NOAGGREGATION;
    detail::Instance<Derived>* object = nullptr;
    try {
        object = new detail::Instance<Derived>(outer);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (outer) {
        object->inner()->AddRef();
        *ppv = object->inner();
        return S_OK;
    }
    object->AddRef();
    HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

// Creates an object for internal use (not aggregated).
template <class T, class... A>
ComPtr<T> make(A&&... args)
{
    return ComPtr<T>(new detail::Instance<T>(nullptr, std::forward<A>(args)...));
}

// make() into `out` for code that answers with an HRESULT: S_OK, or E_OUTOFMEMORY when
// memory runs out (`out` is then left as it was).
template <class T, class... A>
HRESULT tryMake(ComPtr<T>& out, A&&... args)
{
    try {
        out = make<T>(std::forward<A>(args)...);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace kv::com
