/*
 * Walks the result rows in either direction by moving a cursor and asking the database for one row
 * at a time. OpenReader builds the chain: it translates the filter, opens the query and attaches
 * the database to a new reader. Next and Skip both go through NextItem, which picks the row. Each
 * reader has its own direction and cursor, while clones share the database.
 */
#include "Diagnostics/odbc/ObODBCReader.h"

#include "Diagnostics/Src/QVXDiagnosticTaps/ReaderPosition.h"

#include <new>

namespace kv::odbc {

void ObODBCReader::Attach(std::unique_ptr<ODBCReaderDatabase> database)
{
    database_ = std::move(database);
}

void ObODBCReader::Init()
{
    direction_ = QVXDiagnosticDirection_Forward;
    cursor_ = {};
}

// After rows 1 and 2 are read forward, cursor_.rows is 2; turning backward returns row 2, then row
// 1, then S_FALSE. The cursor moves before the fetch, so an unreadable row is passed and not tried
// again on the next call.
HRESULT ObODBCReader::NextItem(kv::com::ComPtr<IUnknown>& item)
{
    if (!database_)
        return S_FALSE;
    const bool forward = direction_ == QVXDiagnosticDirection_Forward;
    // Towards the cursor's own end the row is the nearest one counted from that end;
    // away from it, the next one out.
    const bool towardsAnchor = forward == cursor_.fromEnd;
    RowRef row{cursor_.fromEnd, 0};
    if (towardsAnchor) {
        if (cursor_.rows == 0)
            return S_FALSE;
        row.index = cursor_.rows--;
    } else {
        // Keeps the increment from wrapping to 0.
        if (cursor_.rows == UINT32_MAX)
            return S_FALSE;
        row.index = ++cursor_.rows;
    }
    const HRESULT hr = database_->FetchItem(row, item);
    // With five rows, the sixth forward read lands here and the cursor becomes 0 rows from the
    // end: reading on forward gives S_FALSE without a fetch, and backward gives row 5.
    if (hr == S_FALSE) {
        // Past the other end: the cursor stands there now.
        cursor_ = {!cursor_.fromEnd, 0};
        return S_FALSE;
    }
    return hr;
}

HRESULT ObODBCReader::Next(ULONG celt, IUnknown** rgelt, ULONG* pceltFetched)
{
    if (pceltFetched)
        *pceltFetched = 0;
    if (!rgelt && celt > 0)
        return E_POINTER;
    ULONG fetched = 0;
    while (fetched < celt) {
        kv::com::ComPtr<IUnknown> item;
        const HRESULT hr = NextItem(item);
        if (hr == S_FALSE)
            break;
        if (FAILED(hr))
            return E_FAIL;  // what was placed stays with the caller, counted in fetched
        rgelt[fetched++] = item.detach();
        // Updated for each item, so that the count is right when a later row fails.
        if (pceltFetched)
            *pceltFetched = fetched;
    }
    return fetched == celt ? S_OK : S_FALSE;
}

HRESULT ObODBCReader::Skip(ULONG celt)
{
    // A skipped row is really fetched and its item released at once, so a long skip costs as much
    // as reading.
    for (ULONG i = 0; i < celt; ++i) {
        kv::com::ComPtr<IUnknown> item;
        if (Next(1, item.put(), nullptr) != S_OK)
            return S_FALSE;
    }
    return S_OK;
}

HRESULT ObODBCReader::Reset()
{
    // The start for forward, the end for any other direction, so the direction has to be set
    // before the reset.
    cursor_ = {direction_ != QVXDiagnosticDirection_Forward, 0};
    return S_OK;
}

HRESULT ObODBCReader::Clone(IEnumUnknown** ppenum)
{
    if (!ppenum)
        return E_POINTER;
    *ppenum = nullptr;
    kv::com::ComPtr<ObODBCReader> copy;
    if (const HRESULT hr = kv::com::tryMake(copy); FAILED(hr))
        return hr;
    copy->database_ = database_;
    copy->direction_ = direction_;
    copy->cursor_ = cursor_;
    return copy.queryInterface(IEnumUnknown::kIid, reinterpret_cast<void**>(ppenum));
}

HRESULT ObODBCReader::SetPosition(QVXDiagnosticPosition eRelativePosition, LONG nOffset)
{
    return kv::diagnostics::setReaderPosition(*this, direction_, eRelativePosition, nOffset);
}

HRESULT ObODBCReader::SetDirection(QVXDiagnosticDirection eDirection)
{
    direction_ = eDirection;
    return S_OK;
}

HRESULT OpenReader(const AdaptorSettings& settings, std::u16string_view filter, IEnumUnknown** out)
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    try {
        auto database = std::make_unique<ODBCReaderDatabase>();
        database->TranslateFilter(filter);
        if (!database->Open(settings))
            return E_FAIL;
        auto reader = kv::com::make<ObODBCReader>();
        reader->Attach(std::move(database));
        reader->Init();
        return reader.queryInterface(IEnumUnknown::kIid, reinterpret_cast<void**>(out));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace kv::odbc
