// The reader that the database adaptor hands out for a read request: an enumerator of log
// items over the rows of the message table, forwards or backwards from a cursor between
// rows. Rows count from 1 in the order of TimeStmp; reading forward returns the row after
// the cursor, backwards the row before it, and each moves the cursor past that row, so a
// change of direction returns the last row once more.
//
// The cursor is kept as a number of rows from the start or from the end of the result,
// whichever end it was last set from, so that neither end needs the rows counted.
#pragma once

#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnostics.h"
#include "Diagnostics/odbc/ODBCReaderDatabase.h"
#include "platform/com/ComObject.h"
#include "platform/com/ErrorInfo.h"

#include <memory>

inline constexpr CLSID CLSID_ObODBCReader = kv::com::guid("5F25D8D2-2AAD-48A4-AAED-A7E023D0B21A");
// The type library of the adaptor library, which the reader's registration names.
inline constexpr GUID LIBID_ObDiagnosticsODBC = kv::com::guid("74736A5A-4FFC-4D36-BB81-413C4BF0BB32");
inline constexpr std::string_view kObODBCReaderProgId = "ObDiagnosticsODBC.ObODBCReader.1";
inline constexpr std::string_view kObODBCReaderVersionIndependentProgId = "ObDiagnosticsODBC.ObODBCReader";

namespace kv::odbc {

class ObODBCReader
    : public kv::com::ComObject<ObODBCReader, kv::com::Entry<IQVXDiagnosticReader>, kv::com::Entry<ISupportErrorInfo>,
                                kv::com::Entry<IEnumUnknown, IQVXDiagnosticReader>>,
      public IQVXDiagnosticReader,
      public kv::com::SupportErrorInfoImpl<IQVXDiagnosticReader> {
public:
    // Takes the opened database over.
    void Attach(std::unique_ptr<ODBCReaderDatabase> database);
    // Forward, at the start.
    void Init();

    // IEnumUnknown
    HRESULT Next(ULONG celt, IUnknown** rgelt, ULONG* pceltFetched) override;
    HRESULT Skip(ULONG celt) override;
    HRESULT Reset() override;
    HRESULT Clone(IEnumUnknown** ppenum) override;

    // IQVXDiagnosticReader
    HRESULT SetPosition(QVXDiagnosticPosition eRelativePosition, LONG nOffset) override;
    HRESULT SetDirection(QVXDiagnosticDirection eDirection) override;

private:
    struct Cursor {
        bool fromEnd = false;
        std::uint32_t rows = 0;  // rows between the cursor and its end of the result
    };

    // S_OK with the next item in the current direction, S_FALSE at an end, E_FAIL when
    // the row cannot be read (the cursor has passed it).
    HRESULT NextItem(kv::com::ComPtr<IUnknown>& item);

    std::shared_ptr<ODBCReaderDatabase> database_;  // shared with clones
    QVXDiagnosticDirection direction_ = QVXDiagnosticDirection_Forward;
    Cursor cursor_;
};

// The read entry of the adaptor: a reader on the table that `settings` name, restricted by
// `filter`. E_INVALIDARG without `out`; E_FAIL when the filter is refused or the table
// cannot be read.
HRESULT OpenReader(const AdaptorSettings& settings, std::u16string_view filter, IEnumUnknown** out);

}  // namespace kv::odbc
