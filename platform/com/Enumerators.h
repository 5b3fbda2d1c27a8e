// Enumerator interfaces and an enumerator over a snapshot of items: the items are copied
// when the enumerator is made, so later changes of the collection do not disturb a walk.
// Clones share the snapshot and move on their own. Beside it, an enumerator that walks a
// live collection by index.
#pragma once

#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ComTypes.h"
#include "platform/com/Variant.h"

#include <functional>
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

// An IEnumVARIANT that walks a collection by index from `first`, asking the collection for
// each item as it goes: the count is read anew at every Next, so items added or removed
// during a walk are seen. Skip stops just after the last index as counted when the
// enumerator was made. It holds the collection (`owner`) alive; Clone is not offered.
class IndexEnumerator : public ComObject<IndexEnumerator, Entry<IEnumVARIANT>>, public IEnumVARIANT {
public:
    struct Source {
        ComPtr<IUnknown> owner;
        std::function<HRESULT(LONG* count)> count;
        std::function<HRESULT(LONG index, IDispatch** item)> item;
        LONG first = 0;
    };

    IndexEnumerator(Source source, LONG countWhenMade)
        : source_(std::move(source)), cursor_(source_.first), countWhenMade_(countWhenMade)
    {
    }

    // An item that cannot be had ends the fetching; S_FALSE when fewer than celt came.
    HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) override
    {
        if (!rgVar)
            return E_INVALIDARG;
        if (pCeltFetched)
            *pCeltFetched = 0;
        LONG count = 0;
        if (FAILED(source_.count(&count)))
            count = 0;
        ULONG fetched = 0;
        while (fetched < celt && cursor_ >= source_.first && cursor_ - source_.first < count) {
            IDispatch* item = nullptr;
            if (FAILED(source_.item(cursor_, &item)) || !item)
                break;
            VariantInit(&rgVar[fetched]);
            rgVar[fetched].vt = VT_DISPATCH;
            rgVar[fetched].pdispVal = item;
            ++fetched;
            ++cursor_;
        }
        if (pCeltFetched)
            *pCeltFetched = fetched;
        return fetched < celt ? S_FALSE : S_OK;
    }

    HRESULT Skip(ULONG celt) override
    {
        const LONGLONG end = LONGLONG(source_.first) + countWhenMade_;
        if (LONGLONG(cursor_) + celt > end) {
            cursor_ = LONG(end);
            return S_FALSE;
        }
        cursor_ += LONG(celt);
        return S_OK;
    }

    HRESULT Reset() override
    {
        cursor_ = source_.first;
        return S_OK;
    }

    HRESULT Clone(IEnumVARIANT**) override { return E_NOTIMPL; }

    // A new enumerator as a collection's _NewEnum answers it: E_INVALIDARG for a null
    // result, the count's error when it cannot be read.
    static HRESULT create(Source source, IUnknown** out)
    {
        if (!out)
            return E_INVALIDARG;
        *out = nullptr;
        LONG count = 0;
        if (HRESULT hr = source.count(&count); FAILED(hr))
            return hr;
        ComPtr<IndexEnumerator> e;
        if (HRESULT hr = tryMake(e, std::move(source), count); FAILED(hr))
            return hr;
        *out = static_cast<IEnumVARIANT*>(e.detach());
        return S_OK;
    }

private:
    Source source_;
    LONG cursor_;
    LONG countWhenMade_;
};

}  // namespace kv::com
