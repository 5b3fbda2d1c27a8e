// The shape of the Updates and NVSScripts collections: an ordered map from a 32-bit
// index to a counted reference to an item.
#pragma once

#include "update_control/CollectionEnumerator.h"

#include "platform/com/ComPtr.h"
#include "platform/com/Dispatch.h"
#include "platform/com/ErrorInfo.h"

#include <cstdint>
#include <map>

namespace kv::control {

template <class Derived, class Interface, class ItemInterface>
class IndexedCollection : public kv::com::DispatchImpl<Derived, Interface>,
                          public kv::com::SupportErrorInfoImpl<Interface> {
    using Base = kv::com::DispatchImpl<Derived, Interface>;

public:
    static const kv::com::DispatchTable& dispatchTable()
    {
        static const kv::com::DispatchTable table{
            Base::template propGet<&IndexedCollection::get_Item>(0, u"Item"),
            Base::template propGet<&IndexedCollection::get_Count>(1, u"Count"),
            Base::template method<&IndexedCollection::Add>(2, u"Add"),
            Base::template propGet<&IndexedCollection::get__NewEnum>(DISPID_NEWENUM, u"_NewEnum"),
        };
        return table;
    }

    HRESULT get_Item(INT nIndex, VARIANT* pVal) override
    {
        if (!pVal)
            return E_POINTER;
        const auto it = items_.find(nIndex);
        if (nIndex < 0 || nIndex > static_cast<std::int64_t>(items_.size()) || it == items_.end())
            return E_INVALIDARG;
        VariantClear(pVal);
        pVal->vt = VT_DISPATCH;
        return it->second.queryInterface(IID_IDispatch, reinterpret_cast<void**>(&pVal->pdispVal));
    }

    HRESULT get_Count(LONG* pVal) override
    {
        if (!pVal)
            return E_POINTER;
        *pVal = static_cast<LONG>(items_.size());
        return S_OK;
    }

    // Replaces an item stored under the same index. A null item is refused: every
    // reader of the collection relies on its entries.
    HRESULT Add(INT nIndex, ItemInterface* item) override
    {
        if (!item)
            return E_POINTER;
        items_[nIndex] = item;
        return S_OK;
    }

    HRESULT get__NewEnum(IUnknown** ppUnk) override
    {
        if (!ppUnk)
            return E_POINTER;
        IEnumVARIANT* e = nullptr;
        const HRESULT hr = CollectionEnumerator<Derived>::create(static_cast<Derived*>(this),
                                                                 CollectionEnumerator<Derived>::kBeforeFirst, &e);
        *ppUnk = e;
        return hr;
    }

    bool entryAfter(std::int64_t after, std::int32_t& index, IUnknown** item) const
    {
        auto it = after < std::numeric_limits<INT>::min() ? items_.begin()
                                                          : items_.upper_bound(static_cast<INT>(after));
        if (it == items_.end())
            return false;
        index = it->first;
        return SUCCEEDED(it->second.queryInterface(IID_IUnknown, reinterpret_cast<void**>(item)));
    }

    // The C++ side of the collection, for the control's own readers.
    const std::map<INT, kv::com::ComPtr<ItemInterface>>& items() const { return items_; }

private:
    std::map<INT, kv::com::ComPtr<ItemInterface>> items_;
};

}  // namespace kv::control
