// The log core's types: enumerations, class ids and the log item interfaces that every
// client of the diagnostics uses. The automation "long" is 32 bits wide: LONG/ULONG here.
#pragma once

#include "platform/com/Bstr.h"
#include "platform/com/ComTypes.h"
#include "platform/com/Dispatch.h"
#include "platform/com/Enumerators.h"
#include "platform/com/Variant.h"

#include <string_view>

enum QVXDiagSeverity : LONG {
    QVXDiagSeverity_Error = 1,
    QVXDiagSeverity_Warning = 2,
    QVXDiagSeverity_Info = 4,
    QVXDiagSeverity_Audit = 8,
};

enum QVXDiagAudience : LONG {
    QVXDiagAudience_Zentrac = 1,
    QVXDiagAudience_Dev = 2,
    QVXDiagAudience_Eng = 4,
    QVXDiagAudience_Op = 8,
};

// The old logging API: a kind is stored as the severity, a type through the name "type".
enum QVXDiagnosticKind : LONG {
    QVXDiagnosticKind_Error = 1,
    QVXDiagnosticKind_Warning = 2,
    QVXDiagnosticKind_Info = 4,
    QVXDiagnosticKind_Audit = 8,
};

enum QVXDiagnosticType : LONG {
    QVXDiagnosticType_User = 1,
    QVXDiagnosticType_Debug = 2,
    QVXDiagnosticType_Trace = 4,
};

enum QVXDiagnosticPosition : LONG {
    QVXDiagnosticPosition_Start = 0,
    QVXDiagnosticPosition_Current = 1,
    QVXDiagnosticPosition_End = 2,
};

enum QVXDiagnosticDirection : LONG {
    QVXDiagnosticDirection_Reverse = 0,
    QVXDiagnosticDirection_Forward = 1,
};

enum QVXDiagnosticFileFormat : LONG {
    QVXDiagnosticFileFormat_XML = 0,
};

inline constexpr CLSID CLSID_QVXDiagnosticLogItem = kv::com::guid("9B1FC0A2-846D-4645-8EEF-16D1C1F171EA");
inline constexpr std::string_view kLogItemProgId = "QVXDiagnostics.QVXDiagnosticLogItem.1";
inline constexpr std::string_view kLogItemVersionIndependentProgId = "QVXDiagnostics.QVXDiagnosticLogItem";

// The source of the log core's error objects.
inline constexpr std::u16string_view kDiagnosticsErrorSource = u"Orbisyn Diagnostics";

struct IQVXDiagnosticLogItem : IDispatch {
    KV_INTERFACE_IID("D3F0B437-7B32-4EBC-9A56-84EF7B122187");
    virtual HRESULT PutParam(BSTR szpName, VARIANT val) = 0;                  // DISPID 1
    virtual HRESULT GetParam(BSTR szpName, VARIANT* pval) = 0;                // DISPID 2

protected:
    ~IQVXDiagnosticLogItem() = default;
};

struct IQVXDiagnosticLogItemEx : IQVXDiagnosticLogItem {
    KV_INTERFACE_IID("7BDEEEDE-45EF-4D66-A438-F2BDA6FC9D0E");
    virtual HRESULT ExtendedParameterCount(ULONG* dwCount) = 0;                            // DISPID 3
    virtual HRESULT ParameterNameAndValue(ULONG dwCount, BSTR* bstrName, VARIANT* vValue) = 0;  // DISPID 4
    virtual HRESULT SetChild(IUnknown* pUnk) = 0;                                          // DISPID 5
    virtual HRESULT GetChild(IUnknown** ppUnk) = 0;                                        // DISPID 6

protected:
    ~IQVXDiagnosticLogItemEx() = default;
};

// The enumerators of stored items that adaptors hand out also answer this; not dual.
// A fresh reader reads forward from the oldest item; Next gives S_FALSE when no item is
// left in the current direction.
struct IQVXDiagnosticReader : IEnumUnknown {
    KV_INTERFACE_IID("C4E81A3B-5D27-4F96-8B0C-2A6E9D13F745");
    virtual HRESULT SetPosition(QVXDiagnosticPosition eRelativePosition, LONG nOffset) = 0;
    virtual HRESULT SetDirection(QVXDiagnosticDirection eDirection) = 0;

protected:
    ~IQVXDiagnosticReader() = default;
};
