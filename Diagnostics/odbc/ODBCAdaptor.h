// ODBCAdaptor: the object through which the multiplexor hands log items to the database
// adaptor. Every item of a chain becomes one activity record, appended at once to the
// current buffer file; the export thread of the process later moves the records into the
// table. It also hands the log manager a reader over the table.
#pragma once

#include "Diagnostics/Src/QVXDiagnosticTaps/ODBCAdaptorIds.h"
#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnosticTaps.h"
#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnostics.h"
#include "Diagnostics/odbc/IntakeWriter.h"
#include "platform/com/ComObject.h"
#include "platform/com/Dispatch.h"
#include "platform/com/PropertyPages.h"

#include <atomic>
#include <memory>
#include <string>

namespace kv::odbc {

class ODBCAdaptor
    : public kv::com::ComObject<ODBCAdaptor, kv::com::Entry<IODBCAdaptor>, kv::com::Entry<IDispatch, IODBCAdaptor>,
                                kv::com::Entry<IQVXDiagnosticAdaptorIn>, kv::com::Entry<IQVXDiagnosticAdaptorRead>,
                                kv::com::Entry<ISpecifyPropertyPages>>,
      public kv::com::DispatchImpl<ODBCAdaptor, IODBCAdaptor>,
      public IQVXDiagnosticAdaptorIn,
      public IQVXDiagnosticAdaptorRead,
      public ISpecifyPropertyPages {
public:
    ODBCAdaptor();
    // The last started adaptor of the process stops the export (SharedExport).
    ~ODBCAdaptor();

    static const kv::com::DispatchTable& dispatchTable();

    // IODBCAdaptor: the settings page in a modal property frame (through the process's
    // dialog prompter; nothing without one). Always S_OK.
    HRESULT GetDialogInterface() override;

    // ISpecifyPropertyPages: the settings page.
    HRESULT GetPages(CAUUID* pPages) override;

    // IQVXDiagnosticAdaptorIn
    HRESULT LogItem(IUnknown* pItem) override;
    HRESULT Start() override;
    HRESULT GetSupportedAudiences(LONG* plSupported, LONG* plDefault) override;
    HRESULT GetSupportedSeverities(LONG* plSupported, LONG* plDefault) override;
    HRESULT GetAdaptorName(BSTR* pbstrName) override;

    // IQVXDiagnosticAdaptorRead
    HRESULT ReadMessages(ULONG dwLCID, BSTR bstrAdaptorSpecific, BSTR bstrFilters, IEnumUnknown** ppUnkEnum) override;
    HRESULT CreateMessageSubscription(ULONG, BSTR, BSTR, LONG, LONG, IConnectionPointContainer**) override
    {
        return E_NOTIMPL;
    }

private:
    // Logs a change between storing and refusing items, once per change.
    void ReportStore(HRESULT result);

    std::unique_ptr<IntakeWriter> writer_ = std::make_unique<IntakeWriter>();
    BufferSettings buffer_;
    bool started_ = false;
    std::atomic<bool> storing_{true};
};

// The text with every leading "{" and every trailing "}" removed.
std::u16string TrimGuidBraces(std::u16string_view text);
// A new record identifier: a GUID in upper case without braces (36 characters), or
// `previous` when no GUID can be made.
std::u16string NewRecordId(std::u16string_view previous);
// The description as a record stores it: every "%" written twice.
std::u16string DoublePercent(std::u16string_view text);

}  // namespace kv::odbc
