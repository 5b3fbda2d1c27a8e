/*
 * Implements the adaptor's COM methods on top of the local event log and its registry key. Items
 * go through itemRecordOf into writer_, while reading goes either through a separately created
 * reader object or through reader_, one record at a time. Log names from callers pass through
 * logNameOf before they are used to open a log or become part of a registry path. Clearing a log
 * and changing its settings are followed by an audit text. Failures are reported as HRESULTs, with
 * the log's own error numbers appearing only in the audit.
 */
#include "Diagnostics/native/QvxNativeLog.h"

#include "Diagnostics/Src/QVXDiagnosticTaps/AuditLog.h"
#include "Diagnostics/Src/QVXDiagnosticTaps/EventLogReader.h"
#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnosticLogApi.h"
#include "Diagnostics/native/LogProperties.h"
#include "Diagnostics/native/LogsDialog.h"
#include "Diagnostics/native/NativeRecord.h"
#include "Diagnostics/native/NativeStrings.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/Memory.h"
#include "platform/com/OleDate.h"
#include "platform/com/SafeArray.h"
#include "platform/eventlog/EventLog.h"
#include "platform/net/ThisComputer.h"
#include "platform/registry/Registry.h"
#include "platform/text/Lcid.h"
#include "platform/text/Utf.h"
#include "platform/ui/ProcessPrompts.h"

#include <QApplication>

#include <pugixml.hpp>

namespace kv::diagnostics::native {

namespace {

using kv::com::Bstr;
using kv::com::ComPtr;
using kv::com::Variant;

// A null BSTR is an empty string by COM convention, and SysStringLen gives 0 for it. The view
// borrows the BSTR's memory, so it must not outlive the argument it came from.
std::u16string_view view(BSTR text)
{
    return {text ? text : u"", SysStringLen(text)};
}

// Local wall-clock time as an OLE date; it stays 0 if the conversion fails.
DATE localNow()
{
    SYSTEMTIME st{};
    GetLocalTime(&st);
    DATE now = 0;
    SystemTimeToVariantTime(&st, &now);
    return now;
}

// A log name from outside: one key name, never a path.
std::optional<std::string> logNameOf(BSTR name, bool emptyMeansObDiag)
{
    std::string text = kv::text::utf16ToUtf8(view(name));
    // The two settings methods let an empty name stand for the default log. BackupLog and ClearLog
    // do not, so they act only on a log that was named explicitly.
    if (text.empty() && emptyMeansObDiag)
        text = kNativeLogName;
    // The name is appended to the event log key's path, where a backslash would lead into a
    // different key. The length is counted in UTF-8 bytes, not in characters.
    if (text.empty() || text.size() > kv::registry::kMaxKeyNameLength || text.find('\\') != std::string::npos)
        return std::nullopt;
    return text;
}

}  // namespace

std::vector<std::u16string> readerSettingsEntries(std::u16string_view text)
{
    std::vector<std::u16string> entries;
    pugi::xml_document doc;
    const std::string utf8 = kv::text::utf16ToUtf8(text);
    if (!utf8.empty() && doc.load_buffer(utf8.data(), utf8.size())) {
        // Only elements count, so comments between them add nothing. An element without text still
        // gives an entry, an empty one.
        for (const auto& child : doc.document_element().children())
            if (child.type() == pugi::node_element)
                entries.push_back(kv::text::utf8ToUtf16(child.text().get()));
    }
    // Covers empty text, text that does not parse and a root without child elements alike, so
    // callers get at least one entry.
    if (entries.empty())
        entries.push_back(u"\"localhost\\ObDiag\"");
    return entries;
}

std::u16string describeReaderSettings(std::u16string_view text)
{
    const std::u16string format = nativeStrings().loadUtf16(kIdsDescribeLog);
    std::u16string description;
    // The closing part, backslash, ObDiag and quote, is 8 characters long. The default entry has
    // 18, so the cut leaves 10, the opening quote and "localhost"; removing the quote then leaves
    // the bare name. An entry of 8 characters or fewer becomes empty but still gets its line.
    for (std::u16string entry : readerSettingsEntries(text)) {
        // "computer\ObDiag" in quotes: the computer is what stands between the quotes
        // before the backslash.
        entry.resize(entry.size() > 8 ? entry.size() - 8 : 0);
        // Leading spaces go first, so that the single character erased next is the opening quote.
        // An entry of nothing but spaces is emptied.
        entry.erase(0, entry.find_first_not_of(u' ') == std::u16string::npos ? entry.size()
                                                                               : entry.find_first_not_of(u' '));
        if (!entry.empty())
            entry.erase(0, 1);
        description += formatPercentS(format, {entry}) + u"\r\n";
    }
    return description;
}

HRESULT CQvxNativeLog::LogItem(IUnknown* pItem)
{
    ComPtr<IQVXDiagnosticLogItemEx> item;
    // The record is built from the extended item interface alone, so an object without it is
    // refused as an invalid argument.
    if (!pItem || FAILED(pItem->QueryInterface(IQVXDiagnosticLogItemEx::kIid, item.putVoid())))
        return E_INVALIDARG;
    ItemRecord record;
    if (FAILED(itemRecordOf(item.get(), localNow(), record)))
        return E_FAIL;
    // A record that the log refuses (full, never overwritten) is not stored: a failure.
    return writer_.write(std::move(record), kItemEventId) == kv::eventlog::ERROR_SUCCESS ? S_OK : E_FAIL;
}

HRESULT CQvxNativeLog::GetSupportedAudiences(LONG* plSupported, LONG* plDefault)
{
    // Both pointers are checked before either is written, so a failed call leaves no half-filled
    // result.
    if (!plSupported || !plDefault)
        return E_POINTER;
    *plSupported = QVXDiagAudience_Dev | QVXDiagAudience_Eng | QVXDiagAudience_Op;
    *plDefault = QVXDiagAudience_Eng | QVXDiagAudience_Op;
    return S_OK;
}

HRESULT CQvxNativeLog::GetSupportedSeverities(LONG* plSupported, LONG* plDefault)
{
    if (!plSupported || !plDefault)
        return E_POINTER;
    *plSupported = 15;
    *plDefault = 15;
    return S_OK;
}

HRESULT CQvxNativeLog::GetAdaptorName(BSTR* pbstrName)
{
    // The string is detached from its wrapper and belongs to the caller, who frees it with
    // SysFreeString.
    if (!pbstrName)
        return E_INVALIDARG;
    *pbstrName = Bstr(nativeStrings().loadUtf16(kIdsAdaptorName)).detach();
    return S_OK;
}

HRESULT CQvxNativeLog::ReadMessages(ULONG dwLCID, BSTR bstrAdaptorSpecific, BSTR bstrFilters, IEnumUnknown** ppUnkEnum)
{
    if (!ppUnkEnum)
        return E_INVALIDARG;
    *ppUnkEnum = nullptr;
    ComPtr<IEventLogReader> reader;
    if (HRESULT hr = CoCreateInstance(CLSID_EventLogReader, nullptr, CLSCTX_ALL, IEventLogReader::kIid,
                                      reader.putVoid());
        FAILED(hr))
        return hr;
    // 1024 and 2048 are the Windows placeholders for the user and system default locales. Both are
    // replaced by the user's actual locale before the reader sees them.
    if (dwLCID == 1024 || dwLCID == 2048)
        dwLCID = kv::text::userDefaultLcid();
    // A "P" in front of the settings marks a read for an export.
    std::u16string_view settings = view(bstrAdaptorSpecific);
    // The mark is cut off before the settings are passed on, as it is not part of their XML; the
    // reader learns of it through SetOption instead.
    const LONG flag = !settings.empty() && settings.front() == u'P' ? 1 : 0;
    if (flag)
        settings.remove_prefix(1);
    reader->SetSources(Bstr(settings).get(), bstrFilters, dwLCID);
    reader->SetOption(flag);
    // QueryInterface takes a reference for the caller, so the reader survives when the local
    // pointer releases its own.
    return reader->QueryInterface(IEnumUnknown::kIid, reinterpret_cast<void**>(ppUnkEnum));
}

HRESULT CQvxNativeLog::BackupLog(BSTR bstrLogName, BSTR bstrBackupFile)
{
    const auto name = logNameOf(bstrLogName, false);
    std::unique_ptr<kv::eventlog::EventLog> log;
    // EventLog::open returns 0 on success, so any error number makes the condition true and ends
    // the call before log is used.
    if (!name || SysStringLen(bstrBackupFile) == 0 || kv::eventlog::EventLog::open(*name, log))
        return E_FAIL;
    return log->backup(kv::text::utf16ToUtf8(view(bstrBackupFile))) == kv::eventlog::ERROR_SUCCESS ? S_OK : E_FAIL;
}

HRESULT CQvxNativeLog::ClearLog(BSTR bstrLogName)
{
    const auto name = logNameOf(bstrLogName, false);
    std::unique_ptr<kv::eventlog::EventLog> log;
    // rc carries the first error through all steps: a bad name skips the open, and a failed open
    // skips the clear. The audit below is written in each case.
    long rc = name ? kv::eventlog::EventLog::open(*name, log) : kv::eventlog::ERROR_INVALID_PARAMETER;
    if (rc == kv::eventlog::ERROR_SUCCESS)
        rc = log->clear(nullptr);
    // The log is closed before the audit is written; from here on only rc tells the outcome.
    log.reset();
    // The audit says whether the records are gone.
    std::u16string text = formatPercentS(nativeStrings().loadUtf16(kIdsAuditHeader), {view(bstrLogName)});
    text += rc == kv::eventlog::ERROR_SUCCESS
                ? nativeStrings().loadUtf16(kIdsAuditCleared)
                : formatPercentS(nativeStrings().loadUtf16(kIdsAuditClearFailed),
                                 {kv::text::utf8ToUtf16(std::to_string(rc))});
    logConfigurationAudit(text);
    return rc == kv::eventlog::ERROR_SUCCESS ? S_OK : E_FAIL;
}

HRESULT CQvxNativeLog::GetLogNames(BSTR bstrMachine, VARIANT* pvarLogNames)
{
    if (!pvarLogNames)
        return E_INVALIDARG;
    std::vector<std::string> names;
    kv::registry::Key key;
    const bool opened = kv::registry::Key::open(kv::registry::Hive::LocalMachine, kv::eventlog::kEventlogKey, key)
                        == kv::registry::ERROR_SUCCESS;
    // An empty machine name means this computer, and then an event log key that cannot be opened
    // is an error. For a named machine the same situation gives an empty list and S_OK.
    if (SysStringLen(bstrMachine) == 0) {
        if (!opened)
            return E_FAIL;
    }
    // Only this computer's registry can be reached; any other computer gives no names.
    if (opened && (SysStringLen(bstrMachine) == 0 || kv::net::isThisComputer(kv::text::utf16ToUtf8(view(bstrMachine))))) {
        // Other logs of the computer are left out; the comparison is exact, including case.
        for (const auto& name : key.subKeyNames())
            if (name.size() <= 259 && name == kNativeLogName)
                names.push_back(name);
    }
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(names.size()));
    if (!array)
        return E_OUTOFMEMORY;
    // SafeArrayPutElement stores a copy of the variant, so the local one can be destroyed at the
    // end of each pass.
    for (LONG i = 0; i < static_cast<LONG>(names.size()); ++i) {
        Variant name(std::string_view(names[i]));
        SafeArrayPutElement(array, &i, &name);
    }
    // VariantInit frees nothing, so the caller must pass a variant that owns nothing. The array
    // becomes the caller's, to be released with VariantClear.
    VariantInit(pvarLogNames);
    pvarLogNames->vt = VT_ARRAY | VT_VARIANT;
    pvarLogNames->parray = array;
    return S_OK;
}

HRESULT CQvxNativeLog::SetLogProperties(BSTR bstrLogName, BSTR bstrFile, LONG lMaxSize, LONG lRetention, BSTR)
{
    LogProperties after{std::u16string(view(bstrFile)), static_cast<std::uint32_t>(lMaxSize),
                        static_cast<std::uint32_t>(lRetention)};
    // The values are checked before the registry is touched, so invalid input changes nothing.
    if (!validLogProperties(after.file, after.maxSize, after.retention))
        return E_INVALIDARG;
    const auto name = logNameOf(bstrLogName, true);
    kv::registry::Key key;
    if (!name
        || kv::registry::Key::open(kv::registry::Hive::LocalMachine,
                                   std::string(kv::eventlog::kEventlogKey) + "\\" + *name, key)
               != kv::registry::ERROR_SUCCESS)
        return E_FAIL;
    // The old settings must be read before the writes below, or the audit would compare the new
    // values with themselves.
    LogProperties before;
    readLogProperties(*name, before);
    if (after.file.size() > 260)
        after.file.resize(260);
    // Each setter returns 0 on success, so the chain writes in this order and stops at the first
    // error. Values written before that error stay in place.
    if (key.setString("File", after.file, kv::registry::REG_EXPAND_SZ) || key.setDword("MaxSize", after.maxSize)
        || key.setDword("Retention", after.retention))
        return E_FAIL;
    if (const auto text = propertiesAuditText(before, after))
        logConfigurationAudit(*text);
    return S_OK;
}

HRESULT CQvxNativeLog::GetLogProperties(BSTR bstrLogName, BSTR* pbstrFile, LONG* plMaxSize, LONG* plRetention, BSTR*)
{
    if (!pbstrFile || !plMaxSize || !plRetention)
        return E_FAIL;
    const auto name = logNameOf(bstrLogName, true);
    LogProperties properties;
    // Values read before a missing one are handed out all the same.
    const int read = name ? readLogProperties(*name, properties) : 0;
    // The count tells how far reading got. With 2, the file and the size are set, the retention is
    // left untouched and the result is E_FAIL.
    if (read >= 1)
        *pbstrFile = Bstr(properties.file).detach();
    if (read >= 2)
        *plMaxSize = static_cast<LONG>(properties.maxSize);
    if (read >= 3)
        *plRetention = static_cast<LONG>(properties.retention);
    return read == 3 ? S_OK : E_FAIL;
}

HRESULT CQvxNativeLog::ReadNextItem(LONG* plBytesLeft, IUnknown** ppItem, SHORT bForward, LONG lOffset,
                                    LONG* plRecordNumber)
{
    return reader_.readNextItem(plBytesLeft, ppItem, bForward != 0, lOffset, plRecordNumber);
}

HRESULT CQvxNativeLog::GetItemCount(LONG* plCount)
{
    // *plCount is written only when a count could be had, and the result is S_OK either way, so a
    // caller should preset it.
    if (const auto count = LocalReader::itemCount(); count && plCount)
        *plCount = *count;
    return S_OK;
}

HRESULT CQvxNativeLog::ConfigureAdaptorSpecific(BSTR bstrAdaptorSpecific, BSTR* pbstrAdaptorSpecific)
{
    if (!pbstrAdaptorSpecific)
        return E_POINTER;
    // Only a process that can show dialogs can ask.
    const auto dialogs = kv::ui::processDialogPrompter();
    if (!dialogs)
        return E_FAIL;
    CLogsDialog dialog{std::u16string(view(bstrAdaptorSpecific))};
    // 1 is the dialog's OK result. Anything else returns S_FALSE and leaves the output untouched,
    // so the caller keeps its old settings.
    if (dialog.DoModal(*dialogs, QApplication::activeWindow()) != 1)
        return S_FALSE;
    Bstr text(dialog.settings());
    if (!text.get())
        return E_OUTOFMEMORY;
    *pbstrAdaptorSpecific = text.detach();
    return S_OK;
}

HRESULT CQvxNativeLog::DescribeAdaptorSpecific(BSTR bstrAdaptorSpecific, BSTR* pbstrDescription)
{
    if (!pbstrDescription)
        return E_POINTER;
    *pbstrDescription = Bstr(describeReaderSettings(view(bstrAdaptorSpecific))).detach();
    return S_OK;
}

HRESULT CQvxNativeLog::GetPages(CAUUID* pPages)
{
    // Hands out the class id of the settings page, which this library also registers, so a
    // property frame can create the page itself.
    return kv::com::pageList(pPages, {CLSID_QvxNativeLogPPG});
}


}  // namespace kv::diagnostics::native
