// Apartments exist for the components' sake: CoInitialize(Ex) and CoUninitialize keep a
// per-thread count and nothing more; no apartment rule is enforced.
#pragma once

#include "platform/com/ComTypes.h"

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
inline constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

// S_OK on the thread's first call, S_FALSE when the thread was already initialised.
HRESULT CoInitialize(void* pvReserved);
HRESULT CoInitializeEx(void* pvReserved, DWORD dwCoInit);
void CoUninitialize();
