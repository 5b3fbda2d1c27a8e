// TK_SNMP.so: the SNMP driver's entry points (the plain set of the NVS driver interface)
// and its self-registration.
#include "drivers/snmp/SnmpDriver.h"

using kv::snmpdrv::Driver;

extern "C" {

// The two unnamed parameters are accepted to keep the interface's signature and are not used. The
// C linkage of this block keeps the exported names unmangled, so that a host can look them up by
// name.
NVS_EXPORT uint32_t NVS_Initialize(NVS_MESSAGEBOX_PROC pfnMessageBox, intptr_t lMessageBoxContext,
                                   NVS_EVENTLOG_PROC pfnEventLog, intptr_t lEventLogContext, uint32_t* pdwEventMask,
                                   uint32_t, uint32_t* pdwReserved, void*)
{
    return Driver::instance().initialize(pfnMessageBox, lMessageBoxContext, pfnEventLog, lEventLogContext,
                                         pdwEventMask, pdwReserved);
}

NVS_EXPORT uint32_t NVS_Uninitialize(void)
{
    return Driver::instance().uninitialize();
}

NVS_EXPORT uint32_t NVS_Address(char** pszAddressPathList, int32_t* pnAddressPathListLen, uint8_t* pbShowManualPaths)
{
    return Driver::instance().address(pszAddressPathList, pnAddressPathListLen, pbShowManualPaths);
}

NVS_EXPORT uint32_t NVS_Identify(HandleTypeStruct2* phtsHandle, uint8_t** pbDeviceInfoList,
                                 int32_t* pnDeviceInfoListLen, char** pszMoreInfoList, int32_t* pnMoreInfoListLen,
                                 uint32_t* pdwValidateStatusReg)
{
    return Driver::instance().identify(phtsHandle, pbDeviceInfoList, pnDeviceInfoListLen, pszMoreInfoList,
                                       pnMoreInfoListLen, pdwValidateStatusReg);
}

// This and the two connection calls below answer with a fixed "not supported" code and do not
// touch the driver's state, so they give the same answer before and after NVS_Initialize.
NVS_EXPORT uint32_t NVS_Validate(void)
{
    return kvNVS_ERR_SERVICE_NOT_SUPP;
}

NVS_EXPORT uint32_t NVS_Connect(const char*, intptr_t)
{
    return kvNVS_ERR_SERVICE_NOT_SUPP;
}

NVS_EXPORT uint32_t NVS_Disconnect(HandleTypeStruct2*)
{
    return kvNVS_ERR_SERVICE_NOT_SUPP;
}

// Only the progress callback, its context and the script path are passed on; the unnamed number is
// ignored.
NVS_EXPORT uint32_t NVS_Program(NVS_PROGRESS_PROC lpcbUpdateProgressProc, intptr_t lParam, uint32_t,
                                const char* pszScriptFilePathName)
{
    return Driver::instance().program(lpcbUpdateProgressProc, lParam, pszScriptFilePathName);
}

// The image arrives as a path and a size, not as data, because the module fetches it over TFTP.
NVS_EXPORT uint32_t NVS_Update(HandleTypeStruct2* phtsHandle, uint16_t, uint8_t, uint8_t,
                               const char* pszUpdateFilePathName, uint32_t dwUpdateSize, uint32_t,
                               uint16_t wMaxTimeoutSeconds, uint16_t* lpwChunkSize)
{
    return Driver::instance().update(phtsHandle, pszUpdateFilePathName, dwUpdateSize, wMaxTimeoutSeconds,
                                     lpwChunkSize);
}

// The chunk's data pointer is ignored for the same reason: the bytes go out from the file through
// the TFTP server, and only the offset and length of the chunk reach the driver.
NVS_EXPORT uint32_t NVS_Transfer(HandleTypeStruct2*, uint16_t, uint32_t dwChunkOffset, const uint8_t*,
                                 uint32_t dwProgramDataLen)
{
    return Driver::instance().transfer(dwChunkOffset, dwProgramDataLen);
}

// The handle is ignored; the single Driver instance holds the host it works on.
NVS_EXPORT uint32_t NVS_Reset(HandleTypeStruct2*)
{
    return Driver::instance().reset();
}

// The visibility attribute exports the symbol even when the library is built with hidden symbols
// by default. registerServer returns no result, so the 0 says only that it came back.
__attribute__((visibility("default"))) uint32_t DllRegisterServer(void)
{
    kv::snmpdrv::registerServer();
    return 0;
}

__attribute__((visibility("default"))) uint32_t DllUnregisterServer(void)
{
    kv::snmpdrv::unregisterServer();
    return 0;
}

}  // extern "C"
