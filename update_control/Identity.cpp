/*
 * Stores one identity's catalog name and a counted reference to its key, and exposes both as
 * automation properties.
 */
#include "update_control/Identity.h"

#include "update_control/TextParams.h"

namespace kv::control {

const kv::com::DispatchTable& Identity::dispatchTable()
{
    // DISPID 0 is DISPID_VALUE, which makes CatalogName the default property.
    static const kv::com::DispatchTable table{
        propGet<&Identity::get_CatalogName>(0, u"CatalogName"),
        propPut<&Identity::put_CatalogName>(0, u"CatalogName"),
        propGet<&Identity::get_ElectronicKey>(1, u"ElectronicKey"),
        propPut<&Identity::put_ElectronicKey>(1, u"ElectronicKey"),
    };
    return table;
}

HRESULT Identity::get_CatalogName(BSTR* pVal) { return copyText(catalogName_, pVal); }

HRESULT Identity::put_CatalogName(BSTR newVal) { return storeText(catalogName_, newVal); }

HRESULT Identity::get_ElectronicKey(IDispatch** pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = nullptr;
    return key_ ? key_.queryInterface(IID_IDispatch, reinterpret_cast<void**>(pVal)) : S_OK;
}

HRESULT Identity::put_ElectronicKey(IDispatch* newVal)
{
    // The old key goes first, so null or an object without IElectronicKey leaves no key at all,
    // and the call still returns S_OK; get_ElectronicKey then hands out null.
    key_.reset();
    if (newVal)
        newVal->QueryInterface(IElectronicKey::kIid, key_.putVoid());
    return S_OK;
}

}  // namespace kv::control
