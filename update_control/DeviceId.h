// DeviceId: what the device reported about itself in its last identify: product name,
// serial number, instances and its electronic key.
#pragma once

#include "update_control/DriverInterfaces.h"
#include "update_control/KelvaneInterfaces.h"

#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ErrorInfo.h"

#include <string>

namespace kv::control {

class DeviceId
    : public kv::com::ComObject<DeviceId, kv::com::Entry<IDeviceId>, kv::com::Entry<IDispatch, IDeviceId>,
                                kv::com::Entry<ISupportErrorInfo>>,
      public kv::com::DispatchImpl<DeviceId, IDeviceId>,
      public kv::com::SupportErrorInfoImpl<IDeviceId> {
public:
    static const kv::com::DispatchTable& dispatchTable();

    HRESULT get_ProductName(BSTR* pVal) override;
    HRESULT put_ProductName(BSTR newVal) override;
    HRESULT get_ElectronicKey(IDispatch** pVal) override;
    HRESULT put_ElectronicKey(IDispatch* newVal) override;
    HRESULT get_SerialNumber(BSTR* pVal) override;
    HRESULT put_SerialNumber(BSTR newVal) override;
    HRESULT get_DeviceInstance(SHORT* pVal) override;
    HRESULT put_DeviceInstance(SHORT newVal) override;
    HRESULT get_FirstNVSInstance(LONG* pVal) override;
    HRESULT put_FirstNVSInstance(LONG newVal) override;

    // The control's side: the key as it is held (null until the first driver load).
    IElectronicKey* key() const { return key_.get(); }

private:
    std::u16string productName_;
    std::u16string serialNumber_;
    SHORT deviceInstance_ = 0;
    LONG firstNVSInstance_ = 0;
    kv::com::ComPtr<IElectronicKey> key_;
};

}  // namespace kv::control
