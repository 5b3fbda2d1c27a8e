// The enumerator of the control's collections: it walks the entries in ascending index
// order as they are when it walks (not a copy), so entries added or replaced meanwhile
// are seen. It holds a reference on its collection.
//
// Collection::entryAfter(after, index, item) finds the first entry with an index above
// `after`, giving its index and a new reference to its item; false at the end.
#pragma once

#include "platform/com/ComObject.h"
#include "platform/com/Enumerators.h"
#include "platform/com/Variant.h"

#include <cstdint>
#include <limits>
#include <new>

namespace kv::control {

template <class Collection>
class CollectionEnumerator
    : public kv::com::ComObject<CollectionEnumerator<Collection>, kv::com::Entry<IEnumVARIANT>>,
      public IEnumVARIANT {
public:
    static constexpr std::int64_t kBeforeFirst = std::numeric_limits<std::int64_t>::min();

    CollectionEnumerator(kv::com::ComPtr<Collection> collection, std::int64_t position)
        : collection_(std::move(collection)), position_(position)
    {
    }

    static HRESULT create(Collection* collection, std::int64_t position, IEnumVARIANT** out)
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        kv::com::ComPtr<CollectionEnumerator> enumerator;
        const HRESULT hr = kv::com::tryMake(enumerator, kv::com::ComPtr<Collection>(collection), position);
        *out = enumerator.detach();
        return hr;
    }

    // Each item as VT_UNKNOWN with a new reference.
    HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) override
    {
        if (!rgVar || (celt != 1 && !pCeltFetched))
            return E_POINTER;
        ULONG fetched = 0;
        std::int32_t index = 0;
        IUnknown* item = nullptr;
        while (fetched < celt && collection_->entryAfter(position_, index, &item)) {
            VariantInit(&rgVar[fetched]);
            rgVar[fetched].vt = VT_UNKNOWN;
            rgVar[fetched].punkVal = item;
            position_ = index;
            ++fetched;
        }
        if (pCeltFetched)
            *pCeltFetched = fetched;
        return fetched == celt ? S_OK : S_FALSE;
    }

    HRESULT Skip(ULONG celt) override
    {
        std::int32_t index = 0;
        for (ULONG i = 0; i < celt; ++i) {
            kv::com::ComPtr<IUnknown> item;
            if (!collection_->entryAfter(position_, index, item.put()))
                return S_FALSE;
            position_ = index;
        }
        return S_OK;
    }

    HRESULT Reset() override
    {
        position_ = kBeforeFirst;
        return S_OK;
    }

    HRESULT Clone(IEnumVARIANT** ppEnum) override { return create(collection_.get(), position_, ppEnum); }

private:
    kv::com::ComPtr<Collection> collection_;
    std::int64_t position_;  // the index of the last entry delivered
};

}  // namespace kv::control
