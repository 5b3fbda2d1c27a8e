// The class ids, ProgIDs and automation interface of the configuration control library
// QVXDiagnosticConfig: what a container needs to create the control and drive it.
#pragma once

#include "platform/com/Dispatch.h"
#include "platform/com/Guid.h"

#include <string_view>

inline constexpr CLSID CLSID_QvxDiagnosticsConfigCtl = kv::com::guid("1B6D319C-E079-4082-AA4A-F6359D3C64C1");
inline constexpr CLSID CLSID_SimplePPG = kv::com::guid("89426F05-37CB-4E80-A5EE-2CEF186EEB31");
inline constexpr CLSID CLSID_CEReceiverPPG = kv::com::guid("C5802495-7035-48DE-AF77-A2C0D9EAF225");
// Declared for containers that know them; the library creates neither.
inline constexpr CLSID CLSID_RoutingPPG = kv::com::guid("1159FA65-14F2-45F0-AA4C-B211B541C16B");
inline constexpr CLSID CLSID_CEConfigPPG = kv::com::guid("BA96ACB0-EDCF-4683-B15C-937D6B41C812");

inline constexpr IID DIID__IQvxDiagnosticsConfigCtlEvents = kv::com::guid("58BB5AD2-F813-4830-A9A5-1F7C901F4BAA");

inline constexpr std::string_view kConfigCtlProgId = "ObDiagnosticsConfig.ObDiagnosticsConfig.1";
inline constexpr std::string_view kConfigCtlVersionIndependentProgId = "ObDiagnosticsConfig.ObDiagnosticsConfig";
inline constexpr std::string_view kSimplePpgProgId = "QVXDiagnosticConfig.CSimplePPG.1";
inline constexpr std::string_view kCeReceiverPpgProgId = "QVXDiagnosticConfig.CEReceiverPPG.1";

// The members of the control's automation interface and of its events.
inline constexpr DISPID kDispidApply = 1;
inline constexpr DISPID kDispidHelp = 2;
inline constexpr DISPID kDispidSetDirty = 1;

struct IQvxDiagnosticsConfigCtl : IDispatch {
    KV_INTERFACE_IID("3C6BF915-5A5B-4CAC-900D-B673AC53FE51");
    // Applies every page; E_FAIL (with the failing page shown) when one fails.
    virtual HRESULT Apply() = 0;
    // Shows the help of the page shown.
    virtual HRESULT Help() = 0;

protected:
    ~IQvxDiagnosticsConfigCtl() = default;
};
