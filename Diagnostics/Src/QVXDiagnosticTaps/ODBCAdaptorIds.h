// The class ids and names of the database adaptor library ObDiagnosticsODBC, and the
// interface it declares beside the adaptor-side ones: what its clients need to reach it.
#pragma once

#include "platform/com/ComTypes.h"
#include "platform/com/Dispatch.h"

#include <string_view>

inline constexpr CLSID CLSID_ODBCAdaptor = kv::com::guid("5C8E2A61-D94F-4B37-A1E8-3F6B0D72C915");
// The adaptor's settings page.
inline constexpr CLSID CLSID_QVXDiagnosticActivityLogPPG = kv::com::guid("3633B9FF-A354-4CD5-BA3E-8A294D0D5847");

// The adaptor key under Adaptors.
inline constexpr std::string_view kODBCAdaptorKeyName = "ODBC Adaptor";

// The adaptor's own dual interface.
struct IODBCAdaptor : IDispatch {
    KV_INTERFACE_IID("A2F47C18-6B3D-4E95-8D21-C7E05B9A4F63");
    virtual HRESULT GetDialogInterface() = 0;  // DISPID 1

protected:
    ~IODBCAdaptor() = default;
};
