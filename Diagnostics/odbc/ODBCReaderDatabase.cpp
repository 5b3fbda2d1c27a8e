/*
 * Turns rows of the message table into log items for the readers that share this object. The
 * filter is translated first, Open then runs the query with it, and after that each fetch reads
 * one row and copies its fields into a new log item. One mutex covers Open and the fetches, since
 * readers cloned from each other use the same query.
 */
#include "Diagnostics/odbc/ODBCReaderDatabase.h"

#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnostics.h"
#include "platform/com/Bstr.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/OleDate.h"
#include "platform/com/Variant.h"

#include <new>
#include <stdexcept>

namespace kv::odbc {

namespace {

// Whole seconds; a time that is no date of the calendar gives the DATE 0.
DATE dateOf(const SqlTimestamp& t)
{
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(t.year);
    st.wMonth = static_cast<WORD>(t.month);
    st.wDay = static_cast<WORD>(t.day);
    st.wHour = static_cast<WORD>(t.hour);
    st.wMinute = static_cast<WORD>(t.minute);
    st.wSecond = static_cast<WORD>(t.second);
    DATE out = 0;
    // DATE 0 is midnight of 30 December 1899, so a row with an impossible time still comes out as
    // an item.
    return SystemTimeToVariantTime(&st, &out) ? out : 0;
}

}  // namespace

// Takes no lock, so it belongs before the object is shared.
void ODBCReaderDatabase::TranslateFilter(std::u16string_view text)
{
    std::string reason;  // the read entry fails with E_FAIL alone
    refused_ = !filter_.Parse(text, reason);
}

bool ODBCReaderDatabase::Open(const AdaptorSettings& settings)
{
    const std::lock_guard<std::mutex> guard(mutex_);
    return !refused_ && query_.Open(settings, filter_);
}

HRESULT ODBCReaderDatabase::FetchItem(RowRef row, kv::com::ComPtr<IUnknown>& item)
{
    item.reset();
    // Held to the end: r comes from query_ and is read up to the last field, so another reader's
    // fetch has to wait.
    const std::lock_guard<std::mutex> guard(mutex_);
    const StoredRow* r = nullptr;
    try {
        r = query_.Row(row);
    } catch (const std::exception&) {
        return E_FAIL;  // a database error or memory
    }
    if (!r)
        return S_FALSE;
    kv::com::ComPtr<IQVXDiagnosticLogItemEx> log;
    if (FAILED(CoCreateInstance(CLSID_QVXDiagnosticLogItem, nullptr, CLSCTX_INPROC_SERVER,
                                IQVXDiagnosticLogItemEx::kIid, log.putVoid())))
        return E_FAIL;
    const auto put = [&](const char16_t* name, const kv::com::Variant& value) {
        log->PutParam(kv::com::Bstr(name).get(), value);
    };
    // DATE is a plain double; VT_DATE marks the value as a date rather than a number.
    put(u"datetime", kv::com::Variant(dateOf(r->time), VT_DATE));
    put(u"msgtext", kv::com::Variant(std::u16string_view(r->messageText)));
    put(u"audience", kv::com::Variant(r->audience));
    put(u"severity", kv::com::Variant(r->severity));
    put(u"verbosity", kv::com::Variant(r->verbosity));
    put(u"location", kv::com::Variant(std::u16string_view(r->location)));
    put(u"provider", kv::com::Variant(std::u16string_view(r->provider)));
    put(u"username", kv::com::Variant(std::u16string_view(r->userId)));
    put(u"userdescription", kv::com::Variant(std::u16string_view(r->userFullName)));
    return log.queryInterface(IID_IUnknown, item.putVoid());
}

}  // namespace kv::odbc
