// The adaptor-side interfaces of the diagnostics: what the multiplexor, the log manager
// and the viewer call on a storage adaptor. Methods are in slot order; every one returns
// an HRESULT. These interfaces are only ever called within one process, so no proxy or
// stub is built for them.
// The automation "long" of these methods is 32 bits wide: LONG and ULONG here.
#pragma once

#include "platform/com/Bstr.h"
#include "platform/com/ComTypes.h"
#include "platform/com/ConnectionPoints.h"
#include "platform/com/Enumerators.h"
#include "platform/com/Variant.h"

// Implemented by every adaptor; called by the multiplexor only, from the adaptor's own
// thread (GetAdaptorName and the two mask getters also from a messaging thread).
struct IQVXDiagnosticAdaptorIn : IUnknown {
    KV_INTERFACE_IID("38C61CC6-7986-49CB-8DF6-72CA454D78FB");
    // S_FALSE: not taken (the item's result stays); another success becomes its result.
    virtual HRESULT LogItem(IUnknown* pItem) = 0;
    // S_OK: takes items; S_FALSE: declines; a failure is reported to the event log.
    virtual HRESULT Start() = 0;
    virtual HRESULT GetSupportedAudiences(LONG* plSupported, LONG* plDefault) = 0;
    virtual HRESULT GetSupportedSeverities(LONG* plSupported, LONG* plDefault) = 0;
    // Allocated by the adaptor, freed by the caller; callers use at most 128 characters.
    virtual HRESULT GetAdaptorName(BSTR* pbstrName) = 0;

protected:
    ~IQVXDiagnosticAdaptorIn() = default;
};

// Implemented by adaptors whose stored items can be read back.
struct IQVXDiagnosticAdaptorRead : IUnknown {
    KV_INTERFACE_IID("273CBF8B-AE70-4F4D-9B26-095103078C4B");
    // dwLCID may be 1024 (the user's default) or 2048 (the system's default).
    virtual HRESULT ReadMessages(ULONG dwLCID, BSTR bstrAdaptorSpecific, BSTR bstrFilters,
                                 IEnumUnknown** ppUnkEnum) = 0;
    virtual HRESULT CreateMessageSubscription(ULONG dwLCID, BSTR bstrAdaptorSpecific, BSTR bstrFilters,
                                              LONG nBufferTime, LONG nMaxSize,
                                              IConnectionPointContainer** ppSubscription) = 0;

protected:
    ~IQVXDiagnosticAdaptorRead() = default;
};

// Implemented by adaptors with a user interface for their reader settings text.
struct IQVXDiagnosticsAdaptorReadConfig : IUnknown {
    KV_INTERFACE_IID("348AD55B-1293-48DE-8053-0B85F99D6B19");
    // S_OK with the new text when the user confirms, S_FALSE when the user cancels.
    virtual HRESULT ConfigureAdaptorSpecific(BSTR bstrAdaptorSpecific, BSTR* pbstrAdaptorSpecific) = 0;
    virtual HRESULT DescribeAdaptorSpecific(BSTR bstrAdaptorSpecific, BSTR* pbstrDescription) = 0;

protected:
    ~IQVXDiagnosticsAdaptorReadConfig() = default;
};

// This computer's diagnostics event log, record by record (the event-log adaptor).
struct IQvxDiagnosticNativeLocalRead : IUnknown {
    KV_INTERFACE_IID("E2786D09-9A4C-4E2B-9D47-C7940CD4EA65");
    // plBytesLeft and plRecordNumber are in-out, ppItem is out.
    virtual HRESULT ReadNextItem(LONG* plBytesLeft, IUnknown** ppItem, SHORT bForward, LONG lOffset,
                                 LONG* plRecordNumber) = 0;
    virtual HRESULT GetItemCount(LONG* plCount) = 0;

protected:
    ~IQvxDiagnosticNativeLocalRead() = default;
};

// Management of event logs (the event-log adaptor).
struct IQvxDiagnosticNativeStore : IUnknown {
    KV_INTERFACE_IID("50305AE0-B008-4BE3-905D-B3A012A4D22B");
    virtual HRESULT CreateLog(BSTR bstrLogName) = 0;
    virtual HRESULT BackupLog(BSTR bstrLogName, BSTR bstrBackupFile) = 0;
    virtual HRESULT ClearLog(BSTR bstrLogName) = 0;
    virtual HRESULT GetLogNames(BSTR bstrMachine, VARIANT* pvarLogNames) = 0;
    virtual HRESULT SetLogProperties(BSTR bstrLogName, BSTR bstrFile, LONG lMaxSize, LONG lRetention,
                                     BSTR bstrProvider) = 0;
    virtual HRESULT GetLogProperties(BSTR bstrLogName, BSTR* pbstrFile, LONG* plMaxSize, LONG* plRetention,
                                     BSTR* pbstrProvider) = 0;

protected:
    ~IQvxDiagnosticNativeStore() = default;
};

// A remote adaptor on a CE device; declared for completeness of the set, implemented and
// called by nothing.
struct IQVXDiagnosticRemoteAdaptorCE : IUnknown {
    KV_INTERFACE_IID("519DA23D-A894-4AF8-A4AA-8DC11D2BE7E9");
    virtual HRESULT GetRemoteSettings(BSTR* pbstrName, LONG* plValue) = 0;
    virtual HRESULT SetRemoteSettings(BSTR bstrName, LONG lValue) = 0;

protected:
    ~IQVXDiagnosticRemoteAdaptorCE() = default;
};
