// The interface of the test component's one class, shared by the component and the
// programs that use it.
#pragma once

#include "platform/com/ComTypes.h"

struct ICalculator : IUnknown {
    KV_INTERFACE_IID("6B1E0F44-3C0A-4D7B-9A51-2E8C7D1F0A31");
    // Adds `value` to the running total and returns the new total.
    virtual HRESULT Add(LONG value, LONG* total) = 0;

protected:
    ~ICalculator() = default;
};

inline constexpr CLSID CLSID_Calculator = kv::com::guid("6B1E0F44-3C0A-4D7B-9A51-2E8C7D1F0A32");
