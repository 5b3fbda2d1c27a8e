// DriverInterface: the one protocol driver library of a device. It finds the library
// beside the control, loads it, binds its NVS entry points, initialises it with the
// control's callbacks and offers each driver service with wide strings.
#pragma once

#include "update_control/DriverInterfaces.h"

#include "drivers/common/NvsDriver.h"
#include "platform/com/ComObject.h"
#include "platform/com/ErrorInfo.h"
#include "platform/dynlib/Library.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace kv::control {

class DriverInterface
    : public kv::com::ComObject<DriverInterface, kv::com::Entry<IDriverInterface2>,
                                kv::com::Entry<ISupportErrorInfo>>,
      public IDriverInterface2,
      public kv::com::SupportErrorInfoImpl<IDriverInterface2> {
public:
    // `controlClsid` is the control's coclass: its InprocServer32 names the driver folder,
    // and errors carry it as their source. The single-threaded build's library is the short
    // name alone, and only its plain entry points are bound.
    explicit DriverInterface(const CLSID& controlClsid, bool multiThreadedBuild = true);
    ~DriverInterface();  // uninitialises and unloads without events

    virtual HRESULT GetDriverPathName(BSTR* pVal);
    virtual HRESULT GetDriverDirectory(BSTR* pVal);
    virtual HRESULT GetDriverFileName(BSTR* pVal);

    HRESULT LoadDriverLibrary(const std::string& shortName, void* parentWindow,
                              NVS_MESSAGEBOX_PROC messageBox, std::intptr_t messageBoxContext,
                              NVS_EVENTLOG_PROC eventLog, std::intptr_t eventLogContext,
                              VARIANT_BOOL* Result);
    // Reports one event unless the driver reports that code itself.
    void LogEvent(DWORD code, DWORD status, const std::string& text);

    HRESULT get_DriverShortName(BSTR* pVal) override;
    HRESULT get_EventMask(ULONG* pVal) override;
    HRESULT get_NetworkLatency(LONG* pVal) override;
    HRESULT put_NetworkLatency(LONG newVal) override;
    HRESULT NVS_Address(LPOLESTR* pwszAddressPathList, INT* pnAddressPathListLen,
                        BYTE* pbShowManualPaths, ULONG* pdwResult) override;
    HRESULT NVS_Address2(LPOLESTR* pwszAddressPathList, INT* pnAddressPathListLen,
                         BYTE* pbShowManualPaths, LPCOLESTR pwszScriptFilePathName,
                         ULONG* pdwResult) override;
    HRESULT NVS_Identify(DeviceHandle* phtsHandle, BYTE** pbDeviceInfoList, INT* pnDeviceInfoListLen,
                         LPOLESTR* pwszMoreInfoList, INT* pnMoreInfoListLen,
                         ULONG* pdwValidateStatusReg, ULONG* pdwResult) override;
    HRESULT NVS_Program(LONG_PTR lpcbUpdateProgressProc, LONG_PTR lParam, ULONG dwProgramSize,
                        LPCOLESTR pwszScriptFilePathName, ULONG* pdwResult) override;
    HRESULT NVS_Update(DeviceHandle* phtsHandle, USHORT wNVSInstance, BYTE bMajorRevision,
                       BYTE bMinorRevision, LPCOLESTR pwszUpdateFilePathName, ULONG dwUpdateSize,
                       ULONG dwStartingLocation, USHORT wMaxTimeoutSeconds, USHORT* lpwChunkSize,
                       ULONG* pdwResult) override;
    HRESULT NVS_Update2(DeviceHandle* phtsHandle, USHORT wNVSInstance, BYTE bMajorRevision,
                        BYTE bMinorRevision, LPCOLESTR pwszUpdateFilePathName, ULONG dwUpdateSize,
                        ULONG dwStartingLocation, USHORT wMaxTimeoutSeconds, USHORT wCompatibility,
                        BYTE bVendorID, LPCOLESTR pwszSerialNumber, USHORT* lpwChunkSize,
                        ULONG* pdwResult) override;
    HRESULT NVS_Transfer(DeviceHandle* phtsHandle, USHORT wNVSInstance, ULONG dwChunkOffset,
                         const BYTE* lpbProgramData, ULONG dwProgramDataLen, ULONG* pdwResult) override;
    HRESULT NVS_Reset(DeviceHandle* phtsHandle, ULONG* pdwResult) override;
    HRESULT NVS_Uninitialize(VARIANT_BOOL fLogEvents) override;

private:
    struct Entries {
        NVS_Initialize_fn* Initialize = nullptr;
        NVS_Initialize2_fn* Initialize2 = nullptr;
        NVS_Address_fn* Address = nullptr;
        NVS_Address2_fn* Address2 = nullptr;
        NVS_Identify_fn* Identify = nullptr;
        NVS_Validate_fn* Validate = nullptr;
        NVS_Connect_fn* Connect = nullptr;
        NVS_Program_fn* Program = nullptr;
        NVS_Update_fn* Update = nullptr;
        NVS_Update2_fn* Update2 = nullptr;
        NVS_Transfer_fn* Transfer = nullptr;
        NVS_Reset_fn* Reset = nullptr;
        NVS_Disconnect_fn* Disconnect = nullptr;
        NVS_Uninitialize_fn* Uninitialize = nullptr;
        NVS_Initialize3_MT_fn* Initialize3_MT = nullptr;
        NVS_Address2_MT_fn* Address2_MT = nullptr;
        NVS_Identify_MT_fn* Identify_MT = nullptr;
        NVS_Connect_MT_fn* Connect_MT = nullptr;
        NVS_Program_MT_fn* Program_MT = nullptr;
        NVS_Update_MT_fn* Update_MT = nullptr;
        NVS_Update2_MT_fn* Update2_MT = nullptr;
        NVS_Transfer_MT_fn* Transfer_MT = nullptr;
        NVS_Reset_MT_fn* Reset_MT = nullptr;
        NVS_Disconnect_MT_fn* Disconnect_MT = nullptr;
        NVS_Uninitialize_MT_fn* Uninitialize_MT = nullptr;
    };

    std::string libraryPath(const std::string& shortName) const;
    // Binds the set the path chooses; the name of the first missing service, else empty.
    std::string bind(bool instanceSet);
    DWORD initialize(LONG latencySeconds);
    HRESULT loadFailed(HRESULT hr, const std::u16string& message);
    void unload(bool logEvents);
    HRESULT address(LPOLESTR* list, INT* count, BYTE* manual, const char16_t* catalog,
                    bool second, ULONG* pdwResult);
    HandleTypeStruct2 transferHandle(const DeviceHandle* h);

    const CLSID controlClsid_;
    const bool multiThreadedBuild_;
    kv::dynlib::Library library_;
    std::string path_;
    DWORD eventMask_ = 0;
    void* parentWindow_ = nullptr;
    NVS_MESSAGEBOX_PROC messageBox_ = nullptr;
    std::intptr_t messageBoxContext_ = 0;
    NVS_EVENTLOG_PROC eventLog_ = nullptr;
    std::intptr_t eventLogContext_ = 0;
    LONG networkLatency_ = 30;
    INSTANCE_DATA_STRUCT* instance_ = nullptr;
    Entries entries_;
    // NVS_Transfer's narrowed handle, kept from block to block so that a run does not
    // convert the same route for every block; made again when the caller's handle changes.
    struct TransferHandle {
        bool made = false;
        LONG hType = 0;
        USHORT pad8 = 0;
        LONG pad9 = 0;
        std::u16string route;
        std::string narrowRoute;
        HandleTypeStruct2 narrow{};
    } transfer_;
};

}  // namespace kv::control
