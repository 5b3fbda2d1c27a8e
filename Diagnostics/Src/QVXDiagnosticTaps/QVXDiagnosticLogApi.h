// The client interfaces of the log core: the log manager, the log and the adaptor
// description, with their class ids. Methods are in slot order.
#pragma once

#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnosticTaps.h"
#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnostics.h"
#include "platform/com/ConnectionPoints.h"
#include "platform/com/Enumerators.h"
#include "platform/com/SafeArray.h"

// Clients pass this to CoCreateInstance and ask at once for the interface they need: the audit
// code for IQVXDiagnosticLogMgr, the adaptor list for IQVXDiagnosticLogMgrEx.
inline constexpr CLSID CLSID_QVXDiagnosticLogMgr = kv::com::guid("4E0C5B7A-2F39-4D61-8B8E-3A7C9D21F6B4");
inline constexpr std::string_view kLogMgrProgId = "QVXDiagnostics.QVXDiagnosticsLogMgr.1";
inline constexpr std::string_view kLogMgrVersionIndependentProgId = "QVXDiagnostics.QVXDiagnosticsLogMgr";

// IQVXDiagnosticLogEx derives from this, so its methods follow these nine in the table. Inserting,
// removing or reordering one here moves the derived methods too and breaks callers built against
// the old layout under the same interface id.
struct IQVXDiagnosticLog : IDispatch {
    KV_INTERFACE_IID("0F6C2E51-9A3D-4B7E-8C14-5D2A7E9B3C60");
    virtual HRESULT Init(BSTR szLocation, BSTR szProvider) = 0;
    virtual HRESULT ExtendItemSchema(BSTR szSchema) = 0;
    virtual HRESULT Log(DATE* dtpDateTime, BSTR szUserName, QVXDiagnosticKind dkKind, QVXDiagnosticType dtType,
                        LONG lVerbosity, BSTR saMsgText) = 0;
    // Hands the item back through ppItem instead of taking only its parts, so a caller can still
    // add values with PutParam before giving it to LogThisItem.
    virtual HRESULT BuildItem(DATE* dtpDateTime, BSTR szUserName, QVXDiagnosticKind dkKind, QVXDiagnosticType dtType,
                              LONG lVerbosity, BSTR szMsgText, IQVXDiagnosticLogItem** ppItem) = 0;
    virtual HRESULT LogThisItem(IQVXDiagnosticLogItem* pItem) = 0;
    virtual HRESULT SetStringResourcePathname(BSTR szResourcePathName) = 0;
    virtual HRESULT SetStringResourceInstance(ULONG lResource) = 0;
    // Same arguments as Log, except that a numeric string id stands in place of the text;
    // BuildItemRes differs from BuildItem in the same way.
    virtual HRESULT LogRes(DATE* dtpDateTime, BSTR szUserName, QVXDiagnosticKind dkKind, QVXDiagnosticType dtType,
                           LONG lVerbosity, LONG dwStringResID) = 0;
    virtual HRESULT BuildItemRes(DATE* dtpDateTime, BSTR szUserName, QVXDiagnosticKind dkKind,
                                 QVXDiagnosticType dtType, LONG lVerbosity, LONG dwStringResID,
                                 IQVXDiagnosticLogItem** ppItem) = 0;

protected:
    // Protected and not virtual: deleting through an interface pointer does not compile, so
    // clients end their use with Release, and the destructor takes no slot in the method table.
    ~IQVXDiagnosticLog() = default;
};

// CreateQVXDiagnosticLog returns the base interface, so a client has to query the log for this
// one, and must be ready for that to fail.
struct IQVXDiagnosticLogEx : IQVXDiagnosticLog {
    KV_INTERFACE_IID("6A1D8E42-3B5C-4F97-A0E6-1C9B2D7F4E83");
    // The audience is a bit mask, so one item can address several: Zentrac and Op give 1 | 8 = 9.
    // The audit code passes null for the time, user, arguments, location and provider.
    virtual HRESULT BuildItemEx(DATE* dtpDateTime, BSTR szUserName, QVXDiagSeverity eSeverity,
                                QVXDiagAudience eAudience, LONG lVerbosity, VARIANT varMsg, SAFEARRAY** paArgs,
                                BSTR bstrLocation, BSTR bstrProvider, IQVXDiagnosticLogItemEx** ppItem) = 0;
    // The audit code passes VARIANT_FALSE and a timeout of 0, so that it does not wait for the
    // item to be stored.
    virtual HRESULT LogThisItemEx(IQVXDiagnosticLogItemEx* pItemEx, VARIANT_BOOL bSynchronous, ULONG dwTimeOut) = 0;
    virtual HRESULT CancelLogThisItemEx(IQVXDiagnosticLogItemEx* pItemEx) = 0;

protected:
    ~IQVXDiagnosticLogEx() = default;
};

struct IQVXDiagnosticLogMgr : IDispatch {
    KV_INTERFACE_IID("B83E4F16-7C2A-4D05-9E61-2A8F5C3D7B19");
    virtual HRESULT CreateQVXDiagnosticLog(BSTR bstrContext, BSTR szProvider, IQVXDiagnosticLog** ppLog) = 0;
    virtual HRESULT ReleaseLogs() = 0;

protected:
    ~IQVXDiagnosticLogMgr() = default;
};

// The reading members (slots 3-6) belong to the reading of stored messages.
struct IQVXDiagnosticLogMgrEx : IQVXDiagnosticLogMgr {
    KV_INTERFACE_IID("D5A27C93-4E18-4B6F-8A3D-9C0E7B51F2A6");
    // The slot numbers above count from 1 after the IDispatch methods: the two inherited manager
    // methods are 1 and 2, this one is 3, ReadLocalMessages is 6 and GetAdaptorInfo is 7.
    virtual HRESULT ReadMessages(ULONG dwLCID, BSTR bstrXMLSourceControl, BSTR bstrFilters,
                                 IEnumUnknown** ppUnkEnum) = 0;
    virtual HRESULT PersistMessages(ULONG dwLCID, BSTR bstrXMLSourceControl, BSTR bstrFilters,
                                    QVXDiagnosticFileFormat FileFormat, BSTR bstrFile) = 0;
    virtual HRESULT CreateMessageSubscription(ULONG dwLCID, BSTR bstrXMLSourceControl, BSTR bstrFilters,
                                              LONG nBufferTime, LONG nMaxSize,
                                              IConnectionPointContainer** pSubscription) = 0;
    virtual HRESULT ReadLocalMessages(ULONG dwLCID, BSTR bstrXMLSourceControl, BSTR bstrFilters,
                                      IEnumUnknown** ppUnkEnum) = 0;
    // Enumerates VARIANTs, not plain IUnknown pointers as the reading methods do. loadAdaptorList
    // passes a null machine name, accepts elements of type VT_UNKNOWN or VT_DISPATCH, and queries
    // each for IQVXDiagnosticAdaptor.
    virtual HRESULT GetAdaptorInfo(BSTR bstrMachine, IEnumVARIANT** ppUnkEnum) = 0;

protected:
    ~IQVXDiagnosticLogMgrEx() = default;
};

struct IQVXDiagnosticAdaptor : IDispatch {
    KV_INTERFACE_IID("8C4F1B27-6D3E-4A59-B7C2-0E5A9F13D684");
    virtual HRESULT GetAdaptorInterface(IUnknown** ppUnk) = 0;
    // Both masks combine bits of their enumeration. The class id comes back as text, and
    // openAdaptorKey compares it character for character with the registry's CLSID value, so its
    // spelling matters.
    virtual HRESULT GetAdaptorSpecifics(QVXDiagAudience* peAudience, QVXDiagSeverity* peSeverity, BSTR* pclsid,
                                        BSTR* pbstrName, VARIANT_BOOL* bSupportReading) = 0;
    virtual HRESULT GetMsgCategoryEnableFlags(QVXDiagAudience eAudience, QVXDiagSeverity* peSeverity) = 0;
    // Takes one audience with its whole severity mask; Error and Warning together are 1 | 2 = 3,
    // and 0 routes nothing.
    virtual HRESULT SetMsgCategoryEnableFlags(QVXDiagAudience eAudience, QVXDiagSeverity eSeverity) = 0;

protected:
    ~IQVXDiagnosticAdaptor() = default;
};

// The field groups of stored messages and their display definitions, answered by the log
// manager. Reached through QueryInterface only: the log manager's automation serves
// IQVXDiagnosticLogMgr.
struct IQVXDiagnosticLogDisplay : IUnknown {
    KV_INTERFACE_IID("3B7D9E26-81C4-4F5A-9D02-6E4A1C8B5F37");
    virtual HRESULT GetReaderFieldGroupNames(ULONG dwLCID, VARIANT* varGroupNames, VARIANT* varGroupTypes) = 0;
    virtual HRESULT GetGroupDefinition(ULONG dwLCID, BSTR bstrGroupName, BSTR bstrGroupType,
                                       BSTR* bstrGroupSchema) = 0;

protected:
    ~IQVXDiagnosticLogDisplay() = default;
};
