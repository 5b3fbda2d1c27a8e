// Enumerator interfaces and an enumerator over a snapshot of items: the items are copied
// when the enumerator is made, so later changes of the collection do not disturb a walk.
// Clones share the snapshot and move on their own.
#pragma once

#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ComTypes.h"
#include "platform/com/Variant.h"

#include <memory>
#include <new>
#include <vector>

struct IEnumVARIANT : IUnknown {
    KV_INTERFACE_IID("00020404-0000-0000-C000-000000000046");
    virtual HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) = 0;
    virtual HRESULT Skip(ULONG celt) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumVARIANT** ppEnum) = 0;

protected:
    ~IEnumVARIANT() = default;
};
inline constexpr const IID& IID_IEnumVARIANT = IEnumVARIANT::kIid;

struct IEnumUnknown : IUnknown {
    KV_INTERFACE_IID("00000100-0000-0000-C000-000000000046");
    virtual HRESULT Next(ULONG celt, IUnknown** rgelt, ULONG* pceltFetched) = 0;
    virtual HRESULT Skip(ULONG celt) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumUnknown** ppenum) = 0;

protected:
    ~IEnumUnknown() = default;
};
inline constexpr const IID& IID_IEnumUnknown = IEnumUnknown::kIid;

namespace kv::com {

// How a stored Item is handed out as the Element an enumerator's Next fills.
template <class Item, class Element>
struct EnumCopy;

template <>
struct EnumCopy<Variant, VARIANT> {
    static HRESULT copy(const Variant& from, VARIANT* to)
    {
        VariantInit(to);
        return VariantCopy(to, &from);
    }
    static void clear(VARIANT* v) { VariantClear(v); }
};

template <class I>
struct EnumCopy<ComPtr<I>, I*> {
    static HRESULT copy(const ComPtr<I>& from, I** to) { return from.copyTo(to); }
    static void clear(I** p)
    {
        if (*p)
            (*p)->Release();
        *p = nullptr;
    }
};

template <class Interface, class Element, class Item>
class SnapshotEnumerator : public ComObject<SnapshotEnumerator<Interface, Element, Item>, Entry<Interface>>,
                           public Interface {
public:
    using Items = std::vector<Item>;

    explicit SnapshotEnumerator(std::shared_ptr<const Items> items, std::size_t position = 0)
        : items_(std::move(items)), position_(position)
    {
    }

    // Fewer than celt items left: copies those, S_FALSE. A null pceltFetched is allowed
    // only when one item is asked for.
    HRESULT Next(ULONG celt, Element* rgelt, ULONG* pceltFetched) override
    {
        if (!rgelt || (celt != 1 && !pceltFetched))
            return E_POINTER;
        if (pceltFetched)
            *pceltFetched = 0;
        ULONG fetched = 0;
        for (; fetched < celt && position_ < items_->size(); ++fetched, ++position_) {
            HRESULT hr = EnumCopy<Item, Element>::copy((*items_)[position_], &rgelt[fetched]);
            if (FAILED(hr)) {
                for (ULONG i = 0; i < fetched; ++i)
                    EnumCopy<Item, Element>::clear(&rgelt[i]);
                position_ -= fetched;
                return hr;
            }
        }
        if (pceltFetched)
            *pceltFetched = fetched;
        return fetched == celt ? S_OK : S_FALSE;
    }

    HRESULT Skip(ULONG celt) override
    {
        std::size_t left = items_->size() - position_;
        if (celt > left) {
            position_ = items_->size();
            return S_FALSE;
        }
        position_ += celt;
        return S_OK;
    }

    HRESULT Reset() override
    {
        position_ = 0;
        return S_OK;
    }

    HRESULT Clone(Interface** ppEnum) override { return create(items_, position_, ppEnum); }

    template <class Out>
    static HRESULT create(std::shared_ptr<const Items> items, std::size_t position, Out** out)
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        ComPtr<SnapshotEnumerator> e;
        const HRESULT hr = tryMake(e, std::move(items), position);
        *out = static_cast<Interface*>(e.detach());
        return hr;
    }

private:
    std::shared_ptr<const Items> items_;
    std::size_t position_;
};

using VariantEnumerator = SnapshotEnumerator<IEnumVARIANT, VARIANT, Variant>;
using UnknownEnumerator = SnapshotEnumerator<IEnumUnknown, IUnknown*, ComPtr<IUnknown>>;

// A new enumerator over `items` (Out: the enumerator interface or IUnknown).
template <class Enumerator, class Out>
HRESULT createEnumerator(typename Enumerator::Items items, Out** out)
{
    std::shared_ptr<const typename Enumerator::Items> shared;
    try {
        shared = std::make_shared<const typename Enumerator::Items>(std::move(items));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return Enumerator::create(std::move(shared), 0, out);
}

// The result of a collection's _NewEnum: an IEnumVARIANT over `items`, as IUnknown.
inline HRESULT newEnum(std::vector<Variant> items, IUnknown** result)
{
    return createEnumerator<VariantEnumerator>(std::move(items), result);
}

}  // namespace kv::com
