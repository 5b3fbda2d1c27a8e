// The control's interfaces to its device and protocol driver: IDriverInterface2 (vtable
// only), the dual IDevice, IDevice2, IDevice3 and IDeviceId, and the device handle as
// these interfaces carry it. DISPIDs in the comments.
#pragma once

#include "update_control/KelvaneConstants.h"

#include "platform/com/Bstr.h"
#include "platform/com/Dispatch.h"
#include "platform/com/Variant.h"

#include <cstdint>

using LONG_PTR = std::intptr_t;

namespace kv::control {

// The device handle with the route as wide text, followed by the control's pad10 word
// whose low byte is the device's DisableSubminor setting.
struct DeviceHandle {
    LONG hType = 1;
    // Only the pointer is stored, so copying a handle shares the text, and the route must stay
    // alive for as long as any copy is in use.
    LPCOLESTR route = nullptr;
    USHORT pad2 = 0, pad3 = 0, pad4 = 0, pad5 = 0, pad6 = 0, pad7 = 0, pad8 = 0;
    // Field order and widths fix the layout. With a 4-byte LONG and 8-byte pointers, route is at
    // 8, the seven words fill 16 to 29, two bytes of alignment follow, and pad9 lands at 32 and
    // pad10 at 36.
    LONG pad9 = 0;
    ULONG pad10 = 0;
};

}  // namespace kv::control

// Callers reach these members by vtable slot, so inserting or reordering one breaks every client
// already built. The trailing numbers are not slots: a property's get and put share one, and
// IUnknown takes the first three slots, so NVS_Address is number 3 but slot 7.
struct IDriverInterface2 : IUnknown {
    KV_INTERFACE_IID("901B4DD1-0A5C-4D93-AA8C-507190B41C2B");
    virtual HRESULT get_DriverShortName(BSTR* pVal) = 0;  // 0
    virtual HRESULT get_EventMask(ULONG* pVal) = 0;       // 1
    virtual HRESULT get_NetworkLatency(LONG* pVal) = 0;   // 2
    // The value is in seconds; DriverInterface starts it at 30.
    virtual HRESULT put_NetworkLatency(LONG newVal) = 0;
    // Like the other calls with pdwResult, this gives two answers, the HRESULT and *pdwResult, so
    // a caller that checks one has not seen the other.
    virtual HRESULT NVS_Address(LPOLESTR* pwszAddressPathList, INT* pnAddressPathListLen,  // 3
                                BYTE* pbShowManualPaths, ULONG* pdwResult) = 0;
    virtual HRESULT NVS_Address2(LPOLESTR* pwszAddressPathList, INT* pnAddressPathListLen,  // 4
                                 BYTE* pbShowManualPaths, LPCOLESTR pwszScriptFilePathName,
                                 ULONG* pdwResult) = 0;
    virtual HRESULT NVS_Identify(kv::control::DeviceHandle* phtsHandle, BYTE** pbDeviceInfoList,  // 5
                                 INT* pnDeviceInfoListLen, LPOLESTR* pwszMoreInfoList,
                                 INT* pnMoreInfoListLen, ULONG* pdwValidateStatusReg,
                                 ULONG* pdwResult) = 0;
    // The callback and its parameter travel as pointer-wide integers, so a 64-bit address is not
    // cut short.
    virtual HRESULT NVS_Program(LONG_PTR lpcbUpdateProgressProc, LONG_PTR lParam,  // 6
                                ULONG dwProgramSize, LPCOLESTR pwszScriptFilePathName,
                                ULONG* pdwResult) = 0;
    virtual HRESULT NVS_Update(kv::control::DeviceHandle* phtsHandle, USHORT wNVSInstance,  // 7
                               BYTE bMajorRevision, BYTE bMinorRevision,
                               LPCOLESTR pwszUpdateFilePathName, ULONG dwUpdateSize,
                               ULONG dwStartingLocation, USHORT wMaxTimeoutSeconds,
                               USHORT* lpwChunkSize, ULONG* pdwResult) = 0;
    // The three extra arguments sit before lpwChunkSize, not at the end: it is the ninth argument
    // of NVS_Update but the twelfth here.
    virtual HRESULT NVS_Update2(kv::control::DeviceHandle* phtsHandle, USHORT wNVSInstance,  // 8
                                BYTE bMajorRevision, BYTE bMinorRevision,
                                LPCOLESTR pwszUpdateFilePathName, ULONG dwUpdateSize,
                                ULONG dwStartingLocation, USHORT wMaxTimeoutSeconds,
                                USHORT wCompatibility, BYTE bVendorID, LPCOLESTR pwszSerialNumber,
                                USHORT* lpwChunkSize, ULONG* pdwResult) = 0;
    // Called once per block. DriverInterface keeps the narrowed handle between blocks, so
    // repeating the same handle avoids converting the route again.
    virtual HRESULT NVS_Transfer(kv::control::DeviceHandle* phtsHandle, USHORT wNVSInstance,  // 9
                                 ULONG dwChunkOffset, const BYTE* lpbProgramData,
                                 ULONG dwProgramDataLen, ULONG* pdwResult) = 0;
    virtual HRESULT NVS_Reset(kv::control::DeviceHandle* phtsHandle, ULONG* pdwResult) = 0;  // 10
    // VARIANT_BOOL spells true as -1, so a comparison with 1 misses it.
    virtual HRESULT NVS_Uninitialize(VARIANT_BOOL fLogEvents) = 0;                        // 11

protected:
    // Protected and not virtual: it takes no vtable slot and stops a delete through the interface
    // pointer, leaving Release to end the object's life.
    ~IDriverInterface2() = default;
};

// DISPID 0 is Automation's default member, so ProductName is what a script reads when it names the
// object alone.
struct IDeviceId : IDispatch {
    KV_INTERFACE_IID("3E0F52A6-8C3B-4B7E-9D15-6A41C2F07B31");
    virtual HRESULT get_ProductName(BSTR* pVal) = 0;          // 0
    virtual HRESULT put_ProductName(BSTR newVal) = 0;
    // By COM's rule an interface pointer handed out carries a reference that the caller releases.
    virtual HRESULT get_ElectronicKey(IDispatch** pVal) = 0;  // 1
    virtual HRESULT put_ElectronicKey(IDispatch* newVal) = 0;
    virtual HRESULT get_SerialNumber(BSTR* pVal) = 0;         // 2
    virtual HRESULT put_SerialNumber(BSTR newVal) = 0;
    virtual HRESULT get_DeviceInstance(SHORT* pVal) = 0;      // 3
    virtual HRESULT put_DeviceInstance(SHORT newVal) = 0;
    virtual HRESULT get_FirstNVSInstance(LONG* pVal) = 0;     // 4
    virtual HRESULT put_FirstNVSInstance(LONG newVal) = 0;

protected:
    ~IDeviceId() = default;
};

// Numbering starts at 1, which leaves this interface without a default member.
struct IDevice : IDispatch {
    KV_INTERFACE_IID("A4D7C9E2-5B61-4F08-8E3A-91C0B5D2E647");
    virtual HRESULT get_DriverShortName(BSTR* pVal) = 0;                   // 1
    virtual HRESULT get_Route(BSTR* pVal) = 0;                             // 2
    virtual HRESULT put_Route(BSTR newVal) = 0;
    virtual HRESULT get_NetworkLatency(LONG* pVal) = 0;                    // 3
    virtual HRESULT put_NetworkLatency(LONG newVal) = 0;
    virtual HRESULT get_DeviceId(IDispatch** pVal) = 0;                    // 4
    // The returned interface derives from IUnknown alone, so late-bound clients cannot call its
    // members.
    virtual HRESULT get_DriverInterface(IDriverInterface2** pVal) = 0;     // 5
    virtual HRESULT LoadRoute(BSTR CatalogName, VARIANT_BOOL* Result) = 0;  // 6
    virtual HRESULT LoadDeviceId(BSTR Route, VARIANT_BOOL* Result) = 0;     // 7

protected:
    ~IDevice() = default;
};

// The list members take the caller's arrays of buffers: 50 ANSI lines of 50 bytes, 159
// slots of 50 bytes, and AddressPathListLength ANSI texts. They are vtable-only.
struct IDevice2 : IDevice {
    KV_INTERFACE_IID("B81E2F47-6C93-4A1D-A5E0-3D7F9C146B28");
    virtual HRESULT get_ValidateStatusReg(ULONG* pVal) = 0;     // 8
    // pVal is an array of 50 pointers, each to a 50-byte buffer, 2500 bytes in all.
    virtual HRESULT get_MoreInfoList(char** pVal) = 0;          // 9
    virtual HRESULT get_MoreInfoListLen(INT* pVal) = 0;         // 10
    // Here the array has 159 pointers to 50-byte slots, 7950 bytes in all.
    virtual HRESULT get_DeviceInfoList(BYTE** pVal) = 0;        // 11
    virtual HRESULT get_DeviceInfoListLen(INT* pVal) = 0;       // 12
    virtual HRESULT get_ShowManualPaths(BYTE* pVal) = 0;        // 13
    // Set this before put_AddressPath, whose bare pointer array carries no count of its own.
    virtual HRESULT put_AddressPathListLength(INT newVal) = 0;  // 14
    virtual HRESULT put_AddressPath(char* const* newVal) = 0;   // 15

protected:
    ~IDevice2() = default;
};

// Extending by inheritance keeps the IDevice and IDevice2 slots where they were, so the new member
// simply follows them.
struct IDevice3 : IDevice2 {
    KV_INTERFACE_IID("C5A3E816-0D27-4B94-B6F1-8E2D4A90C753");
    virtual HRESULT put_DisableSubminor(LONG newVal) = 0;  // 16

protected:
    ~IDevice3() = default;
};
