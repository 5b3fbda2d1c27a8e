// A driver that does nothing, as fast as it can: every entry point succeeds at once,
// with no scenario, trace or record. Benchmarks load it to measure the host's own cost.
// KV_NOOP_CHUNKSIZE sets the block size that NVS_Update answers (default 512).
#include "drivers/common/NvsDriver.h"

#include <cstdlib>

namespace {

uint16_t chunkSize()
{
    const char* text = std::getenv("KV_NOOP_CHUNKSIZE");
    if (text == nullptr)
        return 512;
    const unsigned long value = std::strtoul(text, nullptr, 10);
    return value > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(value);
}

}  // namespace

extern "C" {

uint32_t NVS_Initialize(NVS_MESSAGEBOX_PROC, intptr_t, NVS_EVENTLOG_PROC, intptr_t, uint32_t* pdwEventMask, uint32_t,
                        uint32_t*, void*)
{
    if (pdwEventMask != nullptr)
        *pdwEventMask = 0;
    return kvNVS_SUCCESS;
}

uint32_t NVS_Uninitialize(void) { return kvNVS_SUCCESS; }
uint32_t NVS_Validate(void) { return kvNVS_SUCCESS; }
uint32_t NVS_Address(char**, int32_t*, uint8_t*) { return kvNVS_SUCCESS; }
uint32_t NVS_Identify(HandleTypeStruct2*, uint8_t**, int32_t*, char**, int32_t*, uint32_t*) { return kvNVS_SUCCESS; }
uint32_t NVS_Connect(const char*, intptr_t) { return kvNVS_SUCCESS; }
uint32_t NVS_Disconnect(HandleTypeStruct2*) { return kvNVS_SUCCESS; }
uint32_t NVS_Program(NVS_PROGRESS_PROC, intptr_t, uint32_t, const char*) { return kvNVS_SUCCESS; }

uint32_t NVS_Update(HandleTypeStruct2*, uint16_t, uint8_t, uint8_t, const char*, uint32_t, uint32_t, uint16_t,
                    uint16_t* lpwChunkSize)
{
    if (lpwChunkSize != nullptr)
        *lpwChunkSize = chunkSize();
    return kvNVS_SUCCESS;
}

uint32_t NVS_Transfer(HandleTypeStruct2*, uint16_t, uint32_t, const uint8_t*, uint32_t) { return kvNVS_SUCCESS; }
uint32_t NVS_Reset(HandleTypeStruct2*) { return kvNVS_SUCCESS; }

}  // extern "C"
