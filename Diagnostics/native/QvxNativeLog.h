// CQvxNativeLog (coclass QvxNativeLog): the adaptor that keeps log items as records of
// this computer's event log ObDiag and reads them back. The logs it writes to stay open
// as long as the object (rather than one registration of the source per item).
#pragma once

#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnosticTaps.h"
#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnostics.h"
#include "Diagnostics/Src/QVXDiagnosticTaps/QvxNativeLogIds.h"
#include "Diagnostics/native/LocalReader.h"
#include "Diagnostics/native/RecordWriter.h"
#include "platform/com/ComObject.h"
#include "platform/com/PropertyPages.h"

#include <string>
#include <vector>

namespace kv::diagnostics::native {

class CQvxNativeLog
    : public kv::com::ComObject<CQvxNativeLog, kv::com::Entry<IQVXDiagnosticAdaptorIn>,
                                kv::com::Entry<IQVXDiagnosticAdaptorRead>, kv::com::Entry<IQvxDiagnosticsNativeTap>,
                                kv::com::Entry<IQvxDiagnosticNativeStore>,
                                kv::com::Entry<IQvxDiagnosticNativeLocalRead>,
                                kv::com::Entry<IQVXDiagnosticsAdaptorReadConfig>,
                                kv::com::Entry<ISpecifyPropertyPages>>,
      public IQVXDiagnosticAdaptorIn,
      public IQVXDiagnosticAdaptorRead,
      public IQvxDiagnosticsNativeTap,
      public IQvxDiagnosticNativeStore,
      public IQvxDiagnosticNativeLocalRead,
      public IQVXDiagnosticsAdaptorReadConfig,
      public ISpecifyPropertyPages {
public:
    // IQVXDiagnosticAdaptorIn
    HRESULT LogItem(IUnknown* pItem) override;
    HRESULT Start() override { return S_OK; }
    HRESULT GetSupportedAudiences(LONG* plSupported, LONG* plDefault) override;
    HRESULT GetSupportedSeverities(LONG* plSupported, LONG* plDefault) override;
    HRESULT GetAdaptorName(BSTR* pbstrName) override;

    // IQVXDiagnosticAdaptorRead
    HRESULT ReadMessages(ULONG dwLCID, BSTR bstrAdaptorSpecific, BSTR bstrFilters, IEnumUnknown** ppUnkEnum) override;
    HRESULT CreateMessageSubscription(ULONG, BSTR, BSTR, LONG, LONG, IConnectionPointContainer**) override
    {
        return E_NOTIMPL;
    }

    // IQvxDiagnosticsNativeTap: CE devices are not logged through this adaptor.
    HRESULT LogDataCE(BSTR, IUnknown*) override { return E_NOTIMPL; }
    HRESULT CreateCELog(BSTR) override { return E_NOTIMPL; }
    HRESULT RemoveCELog(BSTR) override { return E_NOTIMPL; }

    // IQvxDiagnosticNativeStore
    HRESULT CreateLog(BSTR) override { return E_NOTIMPL; }
    HRESULT BackupLog(BSTR bstrLogName, BSTR bstrBackupFile) override;
    HRESULT ClearLog(BSTR bstrLogName) override;
    HRESULT GetLogNames(BSTR bstrMachine, VARIANT* pvarLogNames) override;
    HRESULT SetLogProperties(BSTR bstrLogName, BSTR bstrFile, LONG lMaxSize, LONG lRetention,
                             BSTR bstrProvider) override;
    HRESULT GetLogProperties(BSTR bstrLogName, BSTR* pbstrFile, LONG* plMaxSize, LONG* plRetention,
                             BSTR* pbstrProvider) override;

    // IQvxDiagnosticNativeLocalRead
    HRESULT ReadNextItem(LONG* plBytesLeft, IUnknown** ppItem, SHORT bForward, LONG lOffset,
                         LONG* plRecordNumber) override;
    HRESULT GetItemCount(LONG* plCount) override;

    // IQVXDiagnosticsAdaptorReadConfig
    HRESULT ConfigureAdaptorSpecific(BSTR bstrAdaptorSpecific, BSTR* pbstrAdaptorSpecific) override;
    HRESULT DescribeAdaptorSpecific(BSTR bstrAdaptorSpecific, BSTR* pbstrDescription) override;

    // ISpecifyPropertyPages
    HRESULT GetPages(CAUUID* pPages) override;

private:
    RecordWriter writer_;  // keeps the logs it writes to open
    LocalReader reader_;
};

// The entries of a reader settings text: the text of every child of the root; one entry
// "localhost\ObDiag" in quotes when there is none.
std::vector<std::u16string> readerSettingsEntries(std::u16string_view text);

// The description of a reader settings text: one line per entry.
std::u16string describeReaderSettings(std::u16string_view text);

}  // namespace kv::diagnostics::native
