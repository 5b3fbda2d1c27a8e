// Nimbrel.so: the NVS entry points of the driver for Mintrel controllers.
#include "drivers/common/NvsDriver.h"
#include "drivers/nimbrel/NimbrelDriver.h"

using kv::nimbrel::theDriver;

extern "C" {

// Each callback goes to the driver with its own context value. The unnamed parameters are accepted
// for the signature but ignored.
uint32_t NVS_Initialize(NVS_MESSAGEBOX_PROC pfnMessageBox, intptr_t lMessageBoxContext, NVS_EVENTLOG_PROC pfnEventLog,
                        intptr_t lEventLogContext, uint32_t*, uint32_t, uint32_t* pdwReserved, void*)
{
    // The caller may pass null here, so the value is cleared only when there is somewhere to write
    // it.
    if (pdwReserved)
        *pdwReserved = 0;
    // The dialog has no parent window: it runs on the host's GUI thread through the dialog host.
    return theDriver().Initialize(pfnMessageBox, lMessageBoxContext, pfnEventLog, lEventLogContext);
}

uint32_t NVS_Uninitialize(void)
{
    return theDriver().Uninitialize();
}

// Validate, Connect and Disconnect answer with the same fixed code and never reach the driver
// object, so they change no state and can be called at any time.
uint32_t NVS_Validate(void)
{
    return kvNVS_ERR_SERVICE_NOT_SUPP;
}

uint32_t NVS_Connect(const char*, intptr_t)
{
    return kvNVS_ERR_SERVICE_NOT_SUPP;
}

// The handle is neither read nor changed, so null does no harm here.
uint32_t NVS_Disconnect(HandleTypeStruct2*)
{
    return kvNVS_ERR_SERVICE_NOT_SUPP;
}

uint32_t NVS_Address(char** pszAddressPathList, int32_t* pnAddressPathListLen, uint8_t* pbShowManualPaths)
{
    return theDriver().Address(pszAddressPathList, pnAddressPathListLen, pbShowManualPaths);
}

// The list and length pointers are passed on unchecked, so handling null or short buffers is up to
// the driver's Identify.
uint32_t NVS_Identify(HandleTypeStruct2* phtsHandle, uint8_t** pbDeviceInfoList, int32_t* pnDeviceInfoListLen,
                      char** pszMoreInfoList, int32_t* pnMoreInfoListLen, uint32_t* pdwValidateStatusReg)
{
    return theDriver().Identify(phtsHandle, pbDeviceInfoList, pnDeviceInfoListLen, pszMoreInfoList, pnMoreInfoListLen,
                                pdwValidateStatusReg);
}

// The third argument is dropped. The progress callback and lParam go on as a pair, followed by the
// script path.
uint32_t NVS_Program(NVS_PROGRESS_PROC lpcbUpdateProgressProc, intptr_t lParam, uint32_t,
                     const char* pszScriptFilePathName)
{
    return theDriver().Program(lpcbUpdateProgressProc, lParam, pszScriptFilePathName);
}

// The two byte arguments and the string after wNVSInstance are dropped. Size and starting location
// are both 32-bit numbers, so the compiler would not notice if they were swapped in this call.
uint32_t NVS_Update(HandleTypeStruct2* phtsHandle, uint16_t wNVSInstance, uint8_t, uint8_t, const char*,
                    uint32_t dwUpdateSize, uint32_t dwStartingLocation, uint16_t wMaxTimeoutSeconds,
                    uint16_t* lpwChunkSize)
{
    return theDriver().Update(phtsHandle, wNVSInstance, dwUpdateSize, dwStartingLocation, wMaxTimeoutSeconds,
                              lpwChunkSize);
}

// Handle and instance are dropped, so a chunk reaches the driver with only its offset, data and
// length.
uint32_t NVS_Transfer(HandleTypeStruct2*, uint16_t, uint32_t dwChunkOffset, const uint8_t* lpbProgramData,
                      uint32_t dwProgramDataLen)
{
    return theDriver().Transfer(dwChunkOffset, lpbProgramData, dwProgramDataLen);
}

// The handle is ignored; what to reset has to come from the driver object's own state.
uint32_t NVS_Reset(HandleTypeStruct2*)
{
    return theDriver().Reset();
}

}  // extern "C"
