/*
 * Keeps a script's identities in a vector indexed by their position, and serves them to automation
 * clients by number, by count and by enumeration. The range check sits in at, which get_Item and
 * entryAfter both rely on. Add may leave gaps, which get_Item refuses and entryAfter skips, so
 * Count is the highest position rather than the number of identities held.
 */
#include "update_control/Identities.h"

#include "update_control/CollectionEnumerator.h"

#include <algorithm>

namespace kv::control {

const kv::com::DispatchTable& Identities::dispatchTable()
{
    static const kv::com::DispatchTable table{
        propGet<&Identities::get_Item>(0, u"Item"),
        propGet<&Identities::get_Count>(1, u"Count"),
        method<&Identities::Add>(2, u"Add"),
        propGet<&Identities::get__NewEnum>(DISPID_NEWENUM, u"_NewEnum"),
    };
    return table;
}

IIdentity* Identities::at(LONG position) const
{
    return position >= 1 && position <= count() ? items_[static_cast<std::size_t>(position)].get() : nullptr;
}

// The VARIANT is not cleared first: callers pass an empty one.
HRESULT Identities::get_Item(INT nIndex, VARIANT* pVal)
{
    if (!pVal)
        return E_POINTER;
    IIdentity* identity = at(nIndex);
    if (!identity)
        return E_INVALIDARG;
    pVal->vt = VT_DISPATCH;
    pVal->pdispVal = nullptr;
    return identity->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&pVal->pdispVal));
}

HRESULT Identities::get_Count(LONG* pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = count();
    return S_OK;
}

HRESULT Identities::Add(INT nIndex, IIdentity* pIdentity)
{
    if (!pIdentity)
        return E_POINTER;
    if (nIndex < 0 || nIndex > kMaxPosition)
        return E_INVALIDARG;
    const auto position = static_cast<std::size_t>(nIndex);
    // Add(3, x) on an empty collection resizes to 4 slots, leaves 1 and 2 empty and makes Count 3.
    // A position already in use is not overwritten: the old identity and those after it move up by
    // one.
    if (position >= items_.size()) {
        items_.resize(position + 1);
        items_[position] = pIdentity;
    } else {
        items_.insert(items_.begin() + nIndex, kv::com::ComPtr<IIdentity>(pIdentity));
    }
    return S_OK;
}

HRESULT Identities::get__NewEnum(IUnknown** ppUnk)
{
    if (!ppUnk)
        return E_POINTER;
    IEnumVARIANT* e = nullptr;
    const HRESULT hr =
        CollectionEnumerator<Identities>::create(this, CollectionEnumerator<Identities>::kBeforeFirst, &e);
    *ppUnk = e;
    return hr;
}

bool Identities::entryAfter(std::int64_t after, std::int32_t& index, IUnknown** item) const
{
    // The sum is made in 64 bits, so no 32-bit index can overflow it, and starting at 1 or above
    // keeps slot 0 out.
    for (std::int64_t p = std::max<std::int64_t>(after + 1, 1); p <= count(); ++p) {
        if (IIdentity* identity = at(static_cast<LONG>(p))) {
            index = static_cast<std::int32_t>(p);
            return SUCCEEDED(identity->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(item)));
        }
    }
    return false;
}

}  // namespace kv::control
