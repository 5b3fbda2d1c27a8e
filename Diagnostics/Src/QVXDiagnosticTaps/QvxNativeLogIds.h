// The class ids of the event-log adaptor library QVXDiagnosticsNative, its names, and the
// interface it declares beside the adaptor-side ones: what its clients need to reach it.
#pragma once

#include "platform/com/Bstr.h"
#include "platform/com/ComTypes.h"

#include <string_view>

inline constexpr CLSID CLSID_QvxNativeLog = kv::com::guid("6F2B8D14-3C57-4A9E-B1D0-7E4C2A9F5B38");
inline constexpr CLSID CLSID_QvxNativeLogPPG = kv::com::guid("A7D3E925-4B68-4F0A-8C21-9F5D3B0A6C49");

// The adaptor key under Adaptors and the event source of the ObDiag log.
inline constexpr std::string_view kNativeAdaptorKeyName = "Orbisyn Native";
inline constexpr std::string_view kNativeEventSource = "OrbisynDiagnostics";
inline constexpr std::string_view kNativeLogName = "ObDiag";

// The CE tap of the adaptor; none of its methods is implemented.
struct IQvxDiagnosticsNativeTap : IUnknown {
    KV_INTERFACE_IID("3E9A1F57-6C2D-4B83-A5E4-0D7B9C1F2A66");
    virtual HRESULT LogDataCE(BSTR Station, IUnknown* pUnk) = 0;
    virtual HRESULT CreateCELog(BSTR Station) = 0;
    virtual HRESULT RemoveCELog(BSTR Station) = 0;

protected:
    ~IQvxDiagnosticsNativeTap() = default;
};

// The settings page of the adaptor for the log of a CE station.
struct IQvxDiagnosticNativePPG : IUnknown {
    KV_INTERFACE_IID("C41E7B92-5D03-4A6F-9E18-2B7A6D0F3C55");
    virtual HRESULT SetCELogName(BSTR LogName) = 0;

protected:
    ~IQvxDiagnosticNativePPG() = default;
};
