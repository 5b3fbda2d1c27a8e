/*
 * Holds the identity values as plain fields behind getter and setter pairs. Device resets them
 * when a driver is loaded and fills them after an identify; the dispatch table offers the same
 * pairs by id. The fields are independent of one another, so keeping them to one device is the
 * caller's task, and there is no lock around them.
 */
#include "update_control/DeviceId.h"

#include "update_control/TextParams.h"

namespace kv::control {

const kv::com::DispatchTable& DeviceId::dispatchTable()
{
    // Id 0 is Automation's default member, so an object used as a plain value yields ProductName.
    static const kv::com::DispatchTable table{
        propGet<&DeviceId::get_ProductName>(0, u"ProductName"),
        propPut<&DeviceId::put_ProductName>(0, u"ProductName"),
        propGet<&DeviceId::get_ElectronicKey>(1, u"ElectronicKey"),
        propPut<&DeviceId::put_ElectronicKey>(1, u"ElectronicKey"),
        propGet<&DeviceId::get_SerialNumber>(2, u"SerialNumber"),
        propPut<&DeviceId::put_SerialNumber>(2, u"SerialNumber"),
        propGet<&DeviceId::get_DeviceInstance>(3, u"DeviceInstance"),
        propPut<&DeviceId::put_DeviceInstance>(3, u"DeviceInstance"),
        propGet<&DeviceId::get_FirstNVSInstance>(4, u"FirstNVSInstance"),
        propPut<&DeviceId::put_FirstNVSInstance>(4, u"FirstNVSInstance"),
    };
    return table;
}

HRESULT DeviceId::get_ProductName(BSTR* pVal) { return copyText(productName_, pVal); }
HRESULT DeviceId::put_ProductName(BSTR newVal)
{
    return storeText(productName_, newVal);
}
HRESULT DeviceId::get_SerialNumber(BSTR* pVal) { return copyText(serialNumber_, pVal); }
HRESULT DeviceId::put_SerialNumber(BSTR newVal)
{
    return storeText(serialNumber_, newVal);
}

HRESULT DeviceId::get_ElectronicKey(IDispatch** pVal)
{
    if (pVal == nullptr)
        return E_POINTER;
    *pVal = nullptr;
    // Having no key is S_OK with a null pointer, so callers test the pointer as well as the
    // result.
    return key_ ? key_.queryInterface(IID_IDispatch, reinterpret_cast<void**>(pVal)) : S_OK;
}

HRESULT DeviceId::put_ElectronicKey(IDispatch* newVal)
{
    kv::com::ComPtr<IElectronicKey> key;
    // An object without IElectronicKey leaves key null: the old key is dropped, the call still
    // succeeds, and key() returns null afterwards.
    if (newVal != nullptr)
        newVal->QueryInterface(IElectronicKey::kIid, key.putVoid());
    key_ = key;
    return S_OK;
}

HRESULT DeviceId::get_DeviceInstance(SHORT* pVal) { return copyValue(pVal, deviceInstance_); }
HRESULT DeviceId::put_DeviceInstance(SHORT newVal)
{
    deviceInstance_ = newVal;
    return S_OK;
}
HRESULT DeviceId::get_FirstNVSInstance(LONG* pVal) { return copyValue(pVal, firstNVSInstance_); }
HRESULT DeviceId::put_FirstNVSInstance(LONG newVal)
{
    firstNVSInstance_ = newVal;
    return S_OK;
}

}  // namespace kv::control
