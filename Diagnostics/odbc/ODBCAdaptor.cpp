/*
 * Takes diagnostic items over COM, turns each member of an item chain into an ActivityRecord and
 * passes it to the intake writer, then arms the export timer. The settings file is read again for
 * every LogItem and ReadMessages call, so changes apply without a restart. Start joins the shared
 * export and the destructor leaves it. The remaining methods answer what the adaptor supports,
 * show its property page and open a reader over logged messages.
 */
#include "Diagnostics/odbc/ODBCAdaptor.h"

#include "Diagnostics/odbc/AdaptorLog.h"
#include "Diagnostics/odbc/ExportControl.h"
#include "Diagnostics/odbc/ObODBCReader.h"
#include "Diagnostics/odbc/OdbcStrings.h"
#include "Diagnostics/odbc/SharedExport.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Guid.h"
#include "platform/com/Memory.h"
#include "platform/text/Lcid.h"
#include "platform/text/Utf.h"
#include "platform/ui/ProcessPrompts.h"
#include "platform/ui/PropertyFrame.h"

namespace kv::odbc {

namespace {

using kv::com::Bstr;
using kv::com::ComPtr;
using kv::com::Variant;

// The ParentID of a lone item, which has no chain to belong to.
constexpr std::u16string_view kNoParent = u"00000000-0000-0000-0000-000000000000";

// The field as `vt`; false when the item has no such field, it is empty, or it does not
// convert.
bool param(IQVXDiagnosticLogItemEx* item, std::u16string_view name, VARTYPE vt, Variant& out)
{
    Variant value;
    if (FAILED(item->GetParam(Bstr(name).get(), &value)) || value.vt == VT_EMPTY)
        return false;
    if (value.vt == vt) {
        out = std::move(value);
        return true;
    }
    return SUCCEEDED(VariantChangeType(&out, &value, 0, vt));
}

std::u16string text(const Variant& v)
{
    // The length comes from the BSTR itself, so embedded nulls survive and a null string counts as
    // empty.
    return v.vt == VT_BSTR ? std::u16string(v.bstrVal ? v.bstrVal : u"", SysStringLen(v.bstrVal)) : std::u16string();
}

// The item's fields into the record. A field that cannot be read keeps its initial value.
void fillFields(IQVXDiagnosticLogItemEx* item, int position, DATE& chainTime, ActivityRecord& record)
{
    if (Variant v; param(item, u"datetime", VT_DATE, v)) {
        record.SetTimeStmp(v.date);
        // Positions 0 and 1 are the lone item and the first of a chain. Later members reuse the
        // time the first one left in chainTime, so a whole chain shares one value.
        if (position <= 1)
            chainTime = v.date;
        record.SetChainTime(chainTime);
    }
    ComPtr<IErrorInfo> error;
    Bstr description;
    // The message text is not a named parameter: it comes from the item's IErrorInfo, and an item
    // without that interface or with an empty description keeps the record's initial text.
    if (SUCCEEDED(item->QueryInterface(IErrorInfo::kIid, error.putVoid())) &&
        SUCCEEDED(error->GetDescription(description.out())) && description.length() > 0)
        record.SetMessageText(DoublePercent(description.view()));
    const auto number = [&](std::u16string_view name, void (ActivityRecord::*set)(std::uint16_t)) {
        if (Variant v; param(item, name, VT_I4, v))
            (record.*set)(static_cast<std::uint16_t>(v.lVal));
    };
    number(u"audience", &ActivityRecord::SetAudience);
    number(u"severity", &ActivityRecord::SetSeverity);
    number(u"verbosity", &ActivityRecord::SetVerbosity);
    const auto string = [&](std::u16string_view name, void (ActivityRecord::*set)(std::u16string_view)) {
        if (Variant v; param(item, name, VT_BSTR, v))
            (record.*set)(text(v));
    };
    string(u"location", &ActivityRecord::SetLocation);
    string(u"provider", &ActivityRecord::SetProvider);
    string(u"username", &ActivityRecord::SetUserID);
    string(u"userdescription", &ActivityRecord::SetUserFullName);
}

}  // namespace

// Turns the 38 characters of a braced GUID into 36, which fit the 37-wide RecordID column.
std::u16string TrimGuidBraces(std::u16string_view text)
{
    while (!text.empty() && text.front() == u'{')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == u'}')
        text.remove_suffix(1);
    return std::u16string(text);
}

// Falls back to the previous id when no GUID can be made. LogItem passes an empty text for the
// first id, so a failure there gives an empty one, and later in a chain it repeats the id of the
// member before.
std::u16string NewRecordId(std::u16string_view previous)
{
    GUID guid{};
    OLECHAR buffer[kGuidStringLength] = {};
    if (FAILED(CoCreateGuid(&guid)) || StringFromGUID2(guid, buffer, kGuidStringLength) == 0)
        return std::u16string(previous);
    return TrimGuidBraces(buffer);
}

// For example, "50% done" becomes "50%% done".
std::u16string DoublePercent(std::u16string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (char16_t c : text) {
        out += c;
        if (c == u'%')
            out += c;
    }
    return out;
}

ODBCAdaptor::ODBCAdaptor()
{
    buffer_.folder = BufferFolder();
}

ODBCAdaptor::~ODBCAdaptor()
{
    // Leave is called only to match a Join, so an adaptor that was never started must not call it.
    if (started_)
        SharedExport::Leave([this] { writer_.reset(); });
}

const kv::com::DispatchTable& ODBCAdaptor::dispatchTable()
{
    static const kv::com::DispatchTable table{
        method<&ODBCAdaptor::GetDialogInterface>(1, u"GetDialogInterface"),
    };
    return table;
}

// Walks the chain from the item through its children and stops at the first failure. In a chain of
// three, the sequence numbers are 1, 2 and 3, and all three carry the first member's RecordID as
// ParentID, the first included. A lone item gets sequence number 0 and the zero parent.
HRESULT ODBCAdaptor::LogItem(IUnknown* pItem)
{
    AdaptorSettings settings;
    if (!LoadSettings(SettingsFilePath(), settings))
        return E_FAIL;
    SharedExport::ApplySettings(settings);
    // A copy, so the settings of one call do not alter the adaptor's own defaults.
    BufferSettings buffer = buffer_;
    ApplyFileSettings(settings, buffer);

    std::u16string recordId = NewRecordId(u"");
    std::u16string parentId(kNoParent);
    DATE chainTime = 0.0;
    int position = 0;
    ComPtr<IUnknown> current(pItem);
    for (;;) {
        ComPtr<IQVXDiagnosticLogItemEx> item;
        if (!current || FAILED(current.as(item)))
            return E_FAIL;  // the records of earlier members stay written
        ++position;
        ComPtr<IUnknown> child;
        // The child is looked up before the record is filled, because only its absence tells a
        // lone item from the head of a chain.
        const bool more = SUCCEEDED(item->GetChild(child.put())) && child;
        if (!more && position == 1)
            position = 0;  // a lone item, not a chain
        if (position == 1)
            parentId = recordId;
        auto record = std::make_unique<ActivityRecord>();
        record->SetRecordID(recordId);
        record->SetParentID(parentId);
        record->SetSequenceNumber(static_cast<std::uint16_t>(position));
        // Prepares the id for the next member; this record and parentId already have their copies.
        recordId = NewRecordId(recordId);
        fillFields(item.get(), position, chainTime, *record);
        writer_->ApplyBufferSettings(buffer);  // the write tells whether the record is stored
        const HRESULT stored = writer_->WriteOrQueue(std::move(record));
        ReportStore(stored);
        if (FAILED(stored)) {
            // The records of earlier members stay written, and go out with the next pass.
            if (position > 1)
                SharedExport::ArmExportTimer();
            return stored;
        }
        if (!more)
            break;
        current = std::move(child);
    }
    SharedExport::ArmExportTimer();
    return S_OK;
}

// Logs only when storing starts to fail or works again, so a long outage gives one message instead
// of one per record. The atomic exchange lets just one of several threads see each change. A
// queued record counts as stored.
void ODBCAdaptor::ReportStore(HRESULT result)
{
    const bool stored = SUCCEEDED(result);
    if (storing_.exchange(stored) == stored)
        return;
    const std::u16string folder = kv::text::utf8ToUtf16(buffer_.folder.string());
    LogToDiagnostics(stored ? OdbcString(kIdsBufferStoreRestored, folder)
                            : OdbcString(kIdsBufferStoreFailed, folder, kv::text::utf8ToUtf16(writer_->LastError())));
}

HRESULT ODBCAdaptor::Start()
{
    // Repeated starts join once, matching the single Leave in the destructor.
    if (!started_) {
        SharedExport::Join();
        started_ = true;
    }
    return S_OK;
}

HRESULT ODBCAdaptor::GetSupportedAudiences(LONG* plSupported, LONG* plDefault)
{
    if (!plSupported || !plDefault)
        return E_POINTER;
    *plSupported = QVXDiagAudience_Dev | QVXDiagAudience_Eng | QVXDiagAudience_Op;
    *plDefault = QVXDiagAudience_Eng | QVXDiagAudience_Op;
    return S_OK;
}

HRESULT ODBCAdaptor::GetSupportedSeverities(LONG* plSupported, LONG* plDefault)
{
    if (!plSupported || !plDefault)
        return E_POINTER;
    *plSupported = QVXDiagSeverity_Error | QVXDiagSeverity_Warning | QVXDiagSeverity_Info;
    *plDefault = *plSupported;
    return S_OK;
}

// The caller owns the returned string and frees it with SysFreeString. A null result means that
// the allocation failed.
HRESULT ODBCAdaptor::GetAdaptorName(BSTR* pbstrName)
{
    if (!pbstrName)
        return E_INVALIDARG;
    *pbstrName = Bstr(OdbcString(kIdsAdaptorName)).detach();
    return *pbstrName ? S_OK : E_OUTOFMEMORY;
}

HRESULT ODBCAdaptor::GetPages(CAUUID* pPages)
{
    return kv::com::pageList(pPages, {CLSID_QVXDiagnosticActivityLogPPG});
}

// Shows the property pages modally on the process's prompter if there is one. It reports S_OK even
// when nothing could be shown.
HRESULT ODBCAdaptor::GetDialogInterface()
{
    ComPtr<ISpecifyPropertyPages> specify;
    IUnknown* self = static_cast<IODBCAdaptor*>(this);
    if (FAILED(self->QueryInterface(ISpecifyPropertyPages::kIid, specify.putVoid())))
        return S_OK;
    // Starts out empty so that the CoTaskMemFree below is harmless when GetPages fails; otherwise
    // that call releases the array GetPages allocated.
    CAUUID pages{0, nullptr};
    const auto dialogs = kv::ui::processDialogPrompter();
    if (SUCCEEDED(specify->GetPages(&pages)) && dialogs) {
        kv::ui::OleCreatePropertyFrame(*dialogs, nullptr, OdbcString(kIdsSetupCaption), 1, &self, pages.cElems,
                                       pages.pElems, kv::text::currentLcid());
    }
    CoTaskMemFree(pages.pElems);
    return S_OK;
}

// The first two arguments are ignored; the filter text alone shapes the result, and a null filter
// is passed on as an empty one.
HRESULT ODBCAdaptor::ReadMessages(ULONG, BSTR, BSTR bstrFilters, IEnumUnknown** ppUnkEnum)
{
    AdaptorSettings settings;
    if (!LoadSettings(SettingsFilePath(), settings))
        return E_FAIL;
    if (!ppUnkEnum)
        return E_INVALIDARG;
    return OpenReader(settings, std::u16string_view(bstrFilters ? bstrFilters : u"", SysStringLen(bstrFilters)),
                      ppUnkEnum);
}

}  // namespace kv::odbc
