// The NVS entry points of both builds, thin: argument checks, then the instance block.
// KV_ZMT_MT selects the multi-instance build (the _MT forms and a static block for the
// plain forms); without it the plain forms work on library-wide state.
#include "drivers/common/NvsDriver.h"
#include "drivers/zmt/InstanceData.h"
#include "drivers/zmt/ZmtStrings.h"
#include "platform/text/Lcid.h"

#include <new>

using namespace kv::zmt;

namespace {

// For NVS_Initialize, which has no latency argument; request time-outs are twice this, 60000 ms.
constexpr std::uint32_t kDefaultLatency = 30000;

// Lives from library load to unload.
INSTANCE_DATA_STRUCT staticBlock;

// No exception crosses the C interface.
template <class F>
std::uint32_t guarded(F&& f)
{
    try {
        return f();
    } catch (...) {
        return kvNVS_ERR_FAILURE;
    }
}

}  // namespace

// The parameter list shared by the initialisation forms. The two unnamed parameters are accepted
// and ignored. INIT_ARGS passes the others on by name, so the two macros must change together.
#define INIT_PARAMS                                                                                           \
    NVS_MESSAGEBOX_PROC pfnMessageBox, intptr_t lMessageBoxContext, NVS_EVENTLOG_PROC pfnEventLog,            \
        intptr_t lEventLogContext, uint32_t *pdwEventMask, uint32_t, uint32_t *pdwReserved, void *
#define INIT_ARGS pfnMessageBox, lMessageBoxContext, pfnEventLog, lEventLogContext, pdwEventMask, pdwReserved

extern "C" {

uint32_t NVS_Initialize(INIT_PARAMS)
{
    return guarded([&] {
#if KV_ZMT_MT
        // An earlier NVS_Initialize2 or NVS_Initialize3 may have left another latency in the
        // static block.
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
    // Set before the library test, so in the single-instance build a repeated call still changes
    // the time-outs although it initialises nothing.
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
    // Like the latency, the language changes even when the library is already loaded.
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

uint32_t NVS_Validate(void)
{
    return kvNVS_ERR_SERVICE_NOT_SUPP;
}

uint32_t NVS_Connect(const char* pszRoute, intptr_t lCallerValue)
{
    return guarded([&] { return connect(staticBlock, pszRoute, lCallerValue); });
}

uint32_t NVS_Disconnect(HandleTypeStruct2* phtsHandle)
{
    return guarded([&] { return disconnect(staticBlock, phtsHandle); });
}

#if KV_ZMT_MT

// Creates the block on the first call and initialises the same block again on later ones. The
// block stays with the caller even if initialisation fails, so NVS_Uninitialize_MT is still needed
// to free it.
uint32_t NVS_Initialize3_MT(INIT_PARAMS, int32_t lNetworkLatency, uint32_t lcid, INSTANCE_DATA_STRUCT** ppInstance)
{
    if (!ppInstance)
        return kvNVS_ERR_FAILURE;
    return guarded([&] {
        if (!*ppInstance) {
            *ppInstance = new (std::nothrow) INSTANCE_DATA_STRUCT;
            if (!*ppInstance) {
                // No block exists to hold the host's callbacks, so the error goes out through a
                // temporary set made from the arguments.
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

// Accepts a missing block as success, and clears the caller's pointer so that a second call does
// nothing.
uint32_t NVS_Uninitialize_MT(INSTANCE_DATA_STRUCT** ppInstance)
{
    if (!ppInstance || !*ppInstance)
        return kvNVS_SUCCESS;
    // The result is dropped on purpose: the block is deleted even if the shutdown throws. The
    // shutdown must come first because it works on the block.
    guarded([&] {
        shutdownLibrary(**ppInstance);
        return std::uint32_t{kvNVS_SUCCESS};
    });
    delete *ppInstance;
    *ppInstance = nullptr;
    return kvNVS_SUCCESS;
}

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

#else

// Ends the library but keeps the static block; once the library is unloaded, the initialisation
// forms do their full work again.
uint32_t NVS_Uninitialize(void)
{
    return guarded([] {
        shutdownLibrary(staticBlock);
        return std::uint32_t{kvNVS_SUCCESS};
    });
}

#endif

}  // extern "C"
