/*
 * Counts COM initialisations per thread; the first returns S_OK, nested ones S_FALSE, and surplus
 * uninitialise calls do nothing.
 */
#include "platform/com/Apartment.h"

namespace {
thread_local unsigned initCount = 0;
}

HRESULT CoInitialize(void* pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(void*, DWORD)
{
    return initCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize()
{
    if (initCount > 0)
        --initCount;
}
