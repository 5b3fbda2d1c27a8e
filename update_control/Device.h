// Device: the one target device of the control. It owns the protocol driver of the device
// and the DeviceId that holds what the device reported; it lets the driver choose the
// route and identifies the device over it.
#pragma once

#include "update_control/DeviceId.h"
#include "update_control/DriverInterface.h"
#include "update_control/DriverInterfaces.h"

#include "platform/com/ComObject.h"
#include "platform/com/ErrorInfo.h"

#include <array>
#include <string>
#include <vector>

namespace kv::control {

class Device
    : public kv::com::ComObject<Device, kv::com::Entry<IDevice3>, kv::com::Entry<IDevice2, IDevice3>,
                                kv::com::Entry<IDevice, IDevice3>, kv::com::Entry<IDispatch, IDevice3>,
                                kv::com::Entry<ISupportErrorInfo>>,
      public kv::com::DispatchImpl<Device, IDevice3>,
      public kv::com::SupportErrorInfoImpl<IDevice, IDevice2, IDevice3> {
public:
    // `controlClsid` is the control's coclass: the driver folder and the source of errors.
    explicit Device(const CLSID& controlClsid, bool multiThreadedBuild = true);

    static const kv::com::DispatchTable& dispatchTable();

    // Loads the named driver with the control's callbacks; clears the route and identity.
    HRESULT LoadDriver(const std::string& shortName, void* parentWindow, NVS_MESSAGEBOX_PROC messageBox,
                       std::intptr_t messageBoxContext, NVS_EVENTLOG_PROC eventLog,
                       std::intptr_t eventLogContext, VARIANT_BOOL* Result);

    HRESULT get_DriverShortName(BSTR* pVal) override;
    HRESULT get_Route(BSTR* pVal) override;
    HRESULT put_Route(BSTR newVal) override;
    HRESULT get_NetworkLatency(LONG* pVal) override;
    HRESULT put_NetworkLatency(LONG newVal) override;
    HRESULT get_DeviceId(IDispatch** pVal) override;
    HRESULT get_DriverInterface(IDriverInterface2** pVal) override;
    HRESULT LoadRoute(BSTR CatalogName, VARIANT_BOOL* Result) override;
    HRESULT LoadDeviceId(BSTR Route, VARIANT_BOOL* Result) override;
    HRESULT get_ValidateStatusReg(ULONG* pVal) override;
    HRESULT get_MoreInfoList(char** pVal) override;
    HRESULT get_MoreInfoListLen(INT* pVal) override;
    HRESULT get_DeviceInfoList(BYTE** pVal) override;
    HRESULT get_DeviceInfoListLen(INT* pVal) override;
    HRESULT get_ShowManualPaths(BYTE* pVal) override;
    HRESULT put_AddressPathListLength(INT newVal) override;
    HRESULT put_AddressPath(char* const* newVal) override;
    HRESULT put_DisableSubminor(LONG newVal) override;

    // The control's side, for the update run.
    DriverInterface* driver() const { return driver_.get(); }
    DeviceId* deviceId() const { return deviceId_.get(); }
    const std::u16string& route() const { return route_; }
    INT addressPathListLength() const { return addressPathListLength_; }

    using Line = std::array<char16_t, NVS_MORE_INFO_LINE_SIZE>;
    using Slot = std::array<BYTE, NVS_DEVICE_INFO_SLOT_SIZE>;
    using Path = std::array<char16_t, NVS_ADDRESS_PATH_SIZE>;

private:

    // A new route; the device instance belongs to the old one.
    void changeRoute(const std::u16string& route);

    const CLSID controlClsid_;
    const bool multiThreadedBuild_;
    std::u16string route_;
    kv::com::ComPtr<DeviceId> deviceId_;
    kv::com::ComPtr<DriverInterface> driver_;
    ULONG validateStatusReg_ = 0;
    std::vector<Line> moreInfo_;
    std::vector<Slot> deviceInfo_;
    INT deviceInfoListLen_ = NVS_DEVICE_INFO_SLOTS;
    INT moreInfoListLen_ = NVS_MORE_INFO_LINES;
    BYTE showManualPaths_ = 0;
    INT addressPathListLength_ = -1;
    std::vector<Path> addressPaths_;
    LONG disableSubminor_ = 0;
};

}  // namespace kv::control
