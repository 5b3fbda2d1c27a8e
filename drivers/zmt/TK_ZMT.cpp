// The NVS entry points of both builds, thin: argument checks, then the instance block.
// KV_ZMT_MT selects the multi-instance build (the _MT forms and a static block for the
// plain forms); without it the plain forms work on library-wide state.
#include "drivers/common/NvsDriver.h"
#include "drivers/zmt/BrowseDlg.h"
#include "drivers/zmt/Device.h"
#include "drivers/zmt/InstanceData.h"
#include "drivers/zmt/NVS.h"
#include "drivers/zmt/Registration.h"
#include "drivers/zmt/ZmtStrings.h"
#include "platform/dynlib/VersionBlock.h"
#include "platform/text/Lcid.h"

#include <new>

using namespace kv::zmt;

KV_VERSION_BLOCK(KV_PRODUCT_VERSION, "ZMT protocol driver");

namespace {

// Stored by NVS_Initialize in the multi-instance build, because that entry point has no latency
// parameter; the later forms take the value from the host.
constexpr std::uint32_t kDefaultLatency = 30000;

// Lives from library load to unload.
INSTANCE_DATA_STRUCT staticBlock(!KV_ZMT_MT);

// No exception crosses the C interface.
template <class F>
std::uint32_t guarded(F&& f)
{
    // The callable has to return one single type: a lambda whose return statements differ in type
    // does not compile. Hence the constants below are written as std::uint32_t{...} next to calls
    // that already return that type.
    try {
        return f();
    } catch (...) {
        return kvNVS_ERR_FAILURE;
    }
}

}  // namespace

// These macros keep the parameter order of the plain and _MT forms identical. Unnamed parameters
// belong to the interface but are not used; INIT_ARGS forwards the six named ones, so renaming a
// parameter means changing both macros.
#define INIT_PARAMS                                                                                           \
    NVS_MESSAGEBOX_PROC pfnMessageBox, intptr_t lMessageBoxContext, NVS_EVENTLOG_PROC pfnEventLog,            \
        intptr_t lEventLogContext, uint32_t *pdwEventMask, uint32_t, uint32_t *pdwReserved, void *
#define INIT_ARGS pfnMessageBox, lMessageBoxContext, pfnEventLog, lEventLogContext, pdwEventMask, pdwReserved

#define IDENTIFY_PARAMS                                                                                       \
    HandleTypeStruct2 *phtsHandle, uint8_t **pbDeviceInfoList, int32_t *pnDeviceInfoListLen,                  \
        char **pszMoreInfoList, int32_t *pnMoreInfoListLen, uint32_t *pdwValidateStatusReg
#define IDENTIFY_ARGS \
    phtsHandle, pbDeviceInfoList, pnDeviceInfoListLen, pszMoreInfoList, pnMoreInfoListLen, pdwValidateStatusReg
// This list has no argument macro: both Program forms write out the callback, its context value
// and the script path, and drop the unnamed number.
#define PROGRAM_PARAMS \
    NVS_PROGRESS_PROC lpcbUpdateProgressProc, intptr_t lParam, uint32_t, const char *pszScriptFilePathName
#define UPDATE_PARAMS                                                                                         \
    HandleTypeStruct2 *phtsHandle, uint16_t wNVSInstance, uint8_t bMajorRevision, uint8_t bMinorRevision,     \
        const char *, uint32_t dwUpdateSize, uint32_t dwStartingLocation, uint16_t wMaxTimeoutSeconds
#define UPDATE_ARGS \
    phtsHandle, wNVSInstance, bMajorRevision, bMinorRevision, dwUpdateSize, dwStartingLocation, wMaxTimeoutSeconds
#define UPDATE2_PARAMS UPDATE_PARAMS, uint16_t wCompatibility, uint8_t bVendorID, const char *pszSerialNumber
// The three extra values travel as one Update2Arguments. The plain Update forms pass std::nullopt
// in the same position, which is how update tells the two calls apart.
#define UPDATE2_ARGS UPDATE_ARGS, Update2Arguments{wCompatibility, bVendorID, pszSerialNumber}
#define TRANSFER_PARAMS                                                                                       \
    HandleTypeStruct2 *phtsHandle, uint16_t wNVSInstance, uint32_t dwChunkOffset, const uint8_t *lpbProgramData, \
        uint32_t dwProgramDataLen
#define TRANSFER_ARGS phtsHandle, wNVSInstance, dwChunkOffset, lpbProgramData, dwProgramDataLen

extern "C" {

// In the single-instance build a repeated call succeeds without looking at its arguments, so the
// callbacks of the first successful load stay in force. The multi-instance build runs initialize
// on every call.
uint32_t NVS_Initialize(INIT_PARAMS)
{
    return guarded([&] {
#if KV_ZMT_MT
        staticBlock.latency = kDefaultLatency;
#else
        // The single-instance build keeps its first initialisation while the library is loaded.
        if (staticBlock.library)
            return std::uint32_t{kvNVS_SUCCESS};
#endif
        return initialize(staticBlock, INIT_ARGS);
    });
}

uint32_t NVS_Initialize2(INIT_PARAMS, int32_t lNetworkLatency)
{
    // The latency is stored before the test for a loaded library. In the single-instance build a
    // first call with 5000 and a second with 20000 therefore leave 20000 in the block, while the
    // callbacks remain those of the first call.
    staticBlock.latency = static_cast<std::uint32_t>(lNetworkLatency);
    return guarded([&] {
#if !KV_ZMT_MT
        if (staticBlock.library)
            return std::uint32_t{kvNVS_SUCCESS};
#endif
        return initialize(staticBlock, INIT_ARGS);
    });
}

uint32_t NVS_Initialize3(INIT_PARAMS, int32_t lNetworkLatency, uint32_t lcid)
{
    // The locale is set ahead of everything else, so it is in place while initialize runs, and a
    // repeated call changes it even when the library is already loaded.
    kv::text::setCurrentLcid(lcid);
    staticBlock.latency = static_cast<std::uint32_t>(lNetworkLatency);
    return guarded([&] {
#if !KV_ZMT_MT
        if (staticBlock.library)
            return std::uint32_t{kvNVS_SUCCESS};
#endif
        return initialize(staticBlock, INIT_ARGS);
    });
}

// The value from guarded is dropped and 0 is returned in either case; a failure reaches the user
// through the box that registerServer shows.
NVS_EXPORT uint32_t DllRegisterServer(void)
{
    guarded([] {
        registerServer();
        return std::uint32_t{kvNVS_SUCCESS};
    });
    return 0;
}

NVS_EXPORT uint32_t DllUnregisterServer(void)
{
    guarded([] {
        unregisterServer();
        return std::uint32_t{kvNVS_SUCCESS};
    });
    return 0;
}

// Refuses the service without touching the block, so the answer is the same before and after
// initialisation.
uint32_t NVS_Validate(void)
{
    return kvNVS_ERR_SERVICE_NOT_SUPP;
}

// The plain forms need no instance test, since the static block exists for as long as the library
// is loaded.
uint32_t NVS_Connect(const char* pszRoute, intptr_t lCallerValue)
{
    return guarded([&] { return connect(staticBlock, pszRoute, lCallerValue); });
}

uint32_t NVS_Disconnect(HandleTypeStruct2* phtsHandle)
{
    return guarded([&] { return disconnect(staticBlock, phtsHandle); });
}

// address2 receives only the caller's pointers and no block, so its call is the same in the plain
// and _MT forms.
uint32_t NVS_Address2(char** pszAddressPathList, int32_t* pnAddressPathListLen, uint8_t* pbShowManualPaths,
                      const char* pszScriptFilePathName)
{
    return guarded([&] {
        return address2(pszAddressPathList, pnAddressPathListLen, pbShowManualPaths, pszScriptFilePathName);
    });
}

uint32_t NVS_Identify(IDENTIFY_PARAMS)
{
    return guarded([&] { return identify(staticBlock, IDENTIFY_ARGS); });
}

uint32_t NVS_Program(PROGRAM_PARAMS)
{
    return guarded([&] { return program(staticBlock, lpcbUpdateProgressProc, lParam, pszScriptFilePathName); });
}

uint32_t NVS_Update(UPDATE_PARAMS, uint16_t* lpwChunkSize)
{
    return guarded([&] { return update(staticBlock, UPDATE_ARGS, std::nullopt, lpwChunkSize); });
}

uint32_t NVS_Update2(UPDATE2_PARAMS, uint16_t* lpwChunkSize)
{
    return guarded([&] { return update(staticBlock, UPDATE2_ARGS, lpwChunkSize); });
}

uint32_t NVS_Transfer(TRANSFER_PARAMS)
{
    return guarded([&] { return transfer(staticBlock, TRANSFER_ARGS); });
}

uint32_t NVS_Reset(HandleTypeStruct2* phtsHandle)
{
    return guarded([&] { return reset(staticBlock, phtsHandle); });
}

#if KV_ZMT_MT

// *ppInstance is both input and output: null asks for a new block, anything else is initialised
// again in place. When initialize fails, the block stays in *ppInstance and still belongs to the
// host, which releases it with NVS_Uninitialize_MT.
uint32_t NVS_Initialize3_MT(INIT_PARAMS, int32_t lNetworkLatency, uint32_t lcid, INSTANCE_DATA_STRUCT** ppInstance)
{
    if (!ppInstance)
        return kvNVS_ERR_FAILURE;
    return guarded([&] {
        if (!*ppInstance) {
            *ppInstance = new (std::nothrow) INSTANCE_DATA_STRUCT;
            if (!*ppInstance) {
                // Without a block there is nowhere to keep the host's callbacks, so a temporary
                // set is built from the arguments just to report the failed allocation. The
                // nothrow form of new makes this possible: an exception would go straight to
                // guarded and return without a report.
                const kv::drivers::HostCallbacks host{pfnMessageBox, lMessageBoxContext, pfnEventLog,
                                                      lEventLogContext};
                kv::drivers::reportError(host, kCaption, 9, message(9), kEventBinding,
                                         message(10004, {sizeof(INSTANCE_DATA_STRUCT), "INSTANCE_DATA_STRUCT"}));
                return std::uint32_t{kvNVS_ERR_FAILURE};
            }
        }
        kv::text::setCurrentLcid(lcid);
        (*ppInstance)->latency = static_cast<std::uint32_t>(lNetworkLatency);
        return initialize(**ppInstance, INIT_ARGS);
    });
}

// A null pointer or an empty slot counts as already released, which makes a second call harmless
// because the first one clears the slot.
uint32_t NVS_Uninitialize_MT(INSTANCE_DATA_STRUCT** ppInstance)
{
    if (!ppInstance || !*ppInstance)
        return kvNVS_SUCCESS;
    // Only the shutdown is guarded and its result is ignored, so an exception there cannot keep
    // the block from being deleted below.
    guarded([&] {
        shutdownLibrary(**ppInstance);
        return std::uint32_t{kvNVS_SUCCESS};
    });
    // Deletion has to follow the shutdown, which still works on the block. Only the host's slot is
    // cleared; other copies of the pointer are dangling from here on.
    delete *ppInstance;
    *ppInstance = nullptr;
    return kvNVS_SUCCESS;
}

// Like the other _MT forms that take a plain instance pointer, this one tests it before use:
// dereferencing null raises no C++ exception that guarded could turn into an error code.
uint32_t NVS_Connect_MT(const char* pszRoute, intptr_t lCallerValue, INSTANCE_DATA_STRUCT* pInstance)
{
    if (!pInstance)
        return kvNVS_ERR_FAILURE;
    return guarded([&] { return connect(*pInstance, pszRoute, lCallerValue); });
}

uint32_t NVS_Disconnect_MT(HandleTypeStruct2* phtsHandle, INSTANCE_DATA_STRUCT* pInstance)
{
    if (!pInstance)
        return kvNVS_ERR_FAILURE;
    return guarded([&] { return disconnect(*pInstance, phtsHandle); });
}

// The instance is checked for consistency with the other forms, but address2 does not receive it.
uint32_t NVS_Address2_MT(char** pszAddressPathList, int32_t* pnAddressPathListLen, uint8_t* pbShowManualPaths,
                         const char* pszScriptFilePathName, INSTANCE_DATA_STRUCT* pInstance)
{
    if (!pInstance)
        return kvNVS_ERR_FAILURE;
    return guarded([&] {
        return address2(pszAddressPathList, pnAddressPathListLen, pbShowManualPaths, pszScriptFilePathName);
    });
}

uint32_t NVS_Identify_MT(IDENTIFY_PARAMS, INSTANCE_DATA_STRUCT* pInstance)
{
    if (!pInstance)
        return kvNVS_ERR_FAILURE;
    return guarded([&] { return identify(*pInstance, IDENTIFY_ARGS); });
}

uint32_t NVS_Program_MT(PROGRAM_PARAMS, INSTANCE_DATA_STRUCT* pInstance)
{
    if (!pInstance)
        return kvNVS_ERR_FAILURE;
    return guarded([&] { return program(*pInstance, lpcbUpdateProgressProc, lParam, pszScriptFilePathName); });
}

uint32_t NVS_Update_MT(UPDATE_PARAMS, uint16_t* lpwChunkSize, INSTANCE_DATA_STRUCT* pInstance)
{
    if (!pInstance)
        return kvNVS_ERR_FAILURE;
    return guarded([&] { return update(*pInstance, UPDATE_ARGS, std::nullopt, lpwChunkSize); });
}

uint32_t NVS_Update2_MT(UPDATE2_PARAMS, uint16_t* lpwChunkSize, INSTANCE_DATA_STRUCT* pInstance)
{
    if (!pInstance)
        return kvNVS_ERR_FAILURE;
    return guarded([&] { return update(*pInstance, UPDATE2_ARGS, lpwChunkSize); });
}

uint32_t NVS_Transfer_MT(TRANSFER_PARAMS, INSTANCE_DATA_STRUCT* pInstance)
{
    if (!pInstance)
        return kvNVS_ERR_FAILURE;
    return guarded([&] { return transfer(*pInstance, TRANSFER_ARGS); });
}

uint32_t NVS_Reset_MT(HandleTypeStruct2* phtsHandle, INSTANCE_DATA_STRUCT* pInstance)
{
    if (!pInstance)
        return kvNVS_ERR_FAILURE;
    return guarded([&] { return reset(*pInstance, phtsHandle); });
}

#else

// The static block itself stays. Unlike the _MT form, an exception during the shutdown comes back
// to the host as kvNVS_ERR_FAILURE.
uint32_t NVS_Uninitialize(void)
{
    return guarded([] {
        shutdownLibrary(staticBlock);
        return std::uint32_t{kvNVS_SUCCESS};
    });
}

#endif

}  // extern "C"
