/*
 * Builds diagnostic items and passes them to the multiplexor through the log manager. Init and
 * ExtendItemSchema set the defaults that BuildItemEx copies into each new item; BuildItem, Log and
 * LogThisItem convert their arguments and end in the Ex methods. The first Audit item built after
 * Init decides, through the directory, whether security policies govern auditing, which they may
 * then switch by notification. LogThisItemEx needs a manager from SetLogManager and either saves a
 * one-way item directly or works on a copy, replacing or dropping Audit items while auditing is
 * off.
 */
#include "Diagnostics/core/QVXDiagnosticLog.h"

#include "Diagnostics/core/DiagnosticsKey.h"
#include "Diagnostics/core/QVXDiagnosticLogMgr.h"
#include "platform/com/Guid.h"
#include "platform/com/OleDate.h"
#include "platform/text/Utf.h"

#include <unistd.h>

#include <cstdio>

namespace kv::diagnostics {

using kv::com::Bstr;
using kv::com::ComPtr;
using kv::com::Variant;

namespace {

constexpr std::size_t kMaxMessageChars = 3000;

// Gives an empty text for a null BSTR and takes the length from the BSTR, so embedded NULs stay.
// The view is valid only while the BSTR lives.
std::u16string_view view(BSTR s)
{
    return s ? std::u16string_view(s, SysStringLen(s)) : std::u16string_view();
}

HRESULT put(CQVXDiagnosticLogItem& item, std::u16string_view name, const VARIANT& value)
{
    Bstr field(name);
    return item.PutParam(field.get(), value);
}

// The standard fields of a new item (BuildItemEx).
HRESULT SetStandardFields(CQVXDiagnosticLogItem& item, BSTR userName, DATE dateTime, LONG severity, LONG audience,
                          LONG verbosity, const VARIANT& message, SAFEARRAY* arguments)
{
    item.UpdateFields([&](LogItemData& d) {
        d.userName = view(userName);
        d.dateTime = dateTime;
        d.severity = static_cast<std::uint32_t>(severity);
        d.audience = static_cast<std::uint32_t>(audience);
        d.verbosity = verbosity;
        // Text is stored directly, cut to 3000 characters, and -1 marks that no resource id
        // applies; a message of another type goes through PutParam below.
        if (message.vt == VT_BSTR) {
            d.messageText = view(message.bstrVal).substr(0, kMaxMessageChars);
            d.resourceId = -1;
        }
    });
    HRESULT hr = S_OK;
    if (message.vt != VT_BSTR)
        hr = put(item, u"msgtext", message);  // a resource id
    if (SUCCEEDED(hr) && arguments) {
        VARIANT list;
        list.vt = VT_ARRAY | VT_VARIANT;
        list.parray = arguments;
        hr = put(item, u"arglist", list);
    }
    return hr;
}

std::u16string numberText(long long n)
{
    return kv::text::utf8ToUtf16(std::to_string(n));
}

// The trace line of TroubleShootMode.
void traceItem(CQVXDiagnosticLogItem& item)
{
    const LogItemData d = item.Data();
    Bstr description;
    item.GetDescription(description.out());
    std::u16string line = u"ObDiag: Logging item Date = ";
    // The date counts days, so the trace prints it in seconds: 1.5 * 86400 gives 129600. A date of
    // 0 stands for no date.
    line += d.dateTime == 0 ? u"NULL" : u"'" + numberText(static_cast<long long>(d.dateTime * 86400.0)) + u"'";
    line += u" UserName = '" + d.userName + u"' UserDesc = ";
    line += d.userDescription.vt == VT_BSTR ? u"'" + std::u16string(view(d.userDescription.bstrVal)) + u"'" : u"VT_EMPTY";
    line += u" Severity = " + numberText(d.severity) + u" Audience = " + numberText(d.audience) +
            u" Verbosity = " + numberText(d.verbosity);
    line += u" Location = '" + d.location + u"' Provider = '" + d.provider + u"' Message = '" +
            std::u16string(view(description.get())) + u"'";
    for (const auto& p : d.extended) {
        Variant text;
        VariantChangeType(&text, &p.value, 0, VT_BSTR);
        line += p.name + u" = " + std::u16string(text.vt == VT_BSTR ? view(text.bstrVal) : u"") + u" ";
    }
    std::fprintf(stderr, "%s\r\n", kv::text::utf16ToUtf8(line).c_str());
}

}  // namespace

bool TroubleShootMode()
{
    // Read once per process, so a later change of the setting takes effect only after a restart.
    static const bool on = readDword(kTroubleShootMode) == 1;
    return on;
}

std::u16string ComputerName()
{
    char name[256] = {};
    // The last byte is not offered to gethostname, so the zero-filled buffer stays terminated even
    // when the name is cut. A failure gives an empty name.
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    std::u16string text = kv::text::utf8ToUtf16(name);
    return text.substr(0, 15);  // a computer name has at most 15 characters
}

// Returns a borrowed pointer: the query's reference is released on return, so the caller's own
// reference on item must outlast its use. The result is null for a null item, for one without the
// Ex interface and for another class's implementation of it.
CQVXDiagnosticLogItem* ItemImplementation(IUnknown* item)
{
    if (!item)
        return nullptr;
    ComPtr<IQVXDiagnosticLogItemEx> ex;
    if (FAILED(item->QueryInterface(IQVXDiagnosticLogItemEx::kIid, ex.putVoid())))
        return nullptr;
    return dynamic_cast<CQVXDiagnosticLogItem*>(ex.get());
}

CQVXDiagnosticLog::CQVXDiagnosticLog() = default;
CQVXDiagnosticLog::~CQVXDiagnosticLog() = default;

const kv::com::DispatchTable& CQVXDiagnosticLog::dispatchTable()
{
    static const kv::com::DispatchTable table{
        method<&CQVXDiagnosticLog::Init>(1, u"Init"),
        method<&CQVXDiagnosticLog::ExtendItemSchema>(2, u"ExtendItemSchema"),
        method<&CQVXDiagnosticLog::LogThisItem>(5, u"LogThisItem"),
        method<&CQVXDiagnosticLog::CancelLogThisItemEx>(12, u"CancelLogThisItemEx"),
    };
    return table;
}

void CQVXDiagnosticLog::SetLogManager(CQVXDiagnosticLogMgr* manager)
{
    std::lock_guard lock(mutex_);
    manager_ = static_cast<IQVXDiagnosticLogMgrEx*>(manager);
}

void CQVXDiagnosticLog::SetAuditDirectory(std::shared_ptr<AuditDirectory> directory)
{
    std::lock_guard lock(mutex_);
    directory_ = std::move(directory);
}

HRESULT CQVXDiagnosticLog::Init(BSTR szLocation, BSTR szProvider)
{
    // Moved out under the lock but destroyed outside it, because the destructor waits for a
    // running notification.
    std::unique_ptr<CObDSystemPolicies> forgotten;
    {
        std::lock_guard lock(mutex_);
        forgotten = std::move(policies_);
    }
    forgotten.reset();  // its change notifications end here, before auditing is reset
    std::lock_guard lock(mutex_);
    auditingEnabled_ = true;
    // Lets the first Audit item built from now on check the new location.
    auditCheckDone_ = false;
    // There are no terminal-services sessions here: an empty location is the computer's name.
    location_ = view(szLocation);
    if (location_.empty())
        location_ = ComputerName();
    provider_ = view(szProvider);
    return S_OK;
}

HRESULT CQVXDiagnosticLog::ExtendItemSchema(BSTR szSchema)
{
    std::lock_guard lock(mutex_);
    schema_ = view(szSchema);
    return S_OK;
}

// The item must already have its severity and location, which BuildItemEx sets before calling. The
// flag is set before the outcome is known, so one check is made per Init: later Audit items, even
// with another location, keep the first answer.
void CQVXDiagnosticLog::auditCheck(CQVXDiagnosticLogItem& item, std::u16string_view userName)
{
    if (!(item.Routing().severity & QVXDiagSeverity_Audit))
        return;
    const LogItemData d = item.Data();
    std::lock_guard lock(mutex_);
    if (policies_ || auditCheckDone_)
        return;
    auditCheckDone_ = true;
    if (!kv::com::parseGuid(d.location))
        return;
    // Without a directory no location is audited by the policies, and auditing stays on.
    std::optional<std::u16string> directoryText;
    if (directory_)
        directoryText = directory_->AuditedLocationText(d.location, userName);
    if (!directoryText) {
        auditingEnabled_ = true;
        return;
    }
    policies_ = std::make_unique<CObDSystemPolicies>();
    policies_->Initialise(d.location, *directoryText, this);
    auditingEnabled_ = policies_->AuditingEnabled() != 0;
}

HRESULT CQVXDiagnosticLog::BuildItemEx(DATE* dtpDateTime, BSTR szUserName, QVXDiagSeverity eSeverity,
                                       QVXDiagAudience eAudience, LONG lVerbosity, VARIANT varMsg, SAFEARRAY** paArgs,
                                       BSTR bstrLocation, BSTR bstrProvider, IQVXDiagnosticLogItemEx** ppItem)
{
    if (!ppItem)
        return E_POINTER;
    *ppItem = nullptr;
    SAFEARRAY* arguments = paArgs ? *paArgs : nullptr;
    // The array must be one-dimensional and hold variants, since SetStandardFields passes it on
    // labelled VT_ARRAY | VT_VARIANT without looking inside.
    if (arguments && arguments->cDims != 1) {
        SetErrorInfoText(u"The insertion argument array must be one dimensional");
        return E_INVALIDARG;
    }
    if (arguments && !(arguments->fFeatures & FADF_VARIANT)) {
        SetErrorInfoText(u"The insertion argument elements must be variants");
        return E_INVALIDARG;
    }
    ComPtr<CQVXDiagnosticLogItem> item;
    if (FAILED(kv::com::tryMake(item)))
        return E_FAIL;
    std::u16string location, provider, schema;
    {
        // The defaults are copied under one lock, so a concurrent Init cannot mix an old location
        // with a new provider.
        std::lock_guard lock(mutex_);
        location = location_, provider = provider_, schema = schema_;
    }
    if (!schema.empty())
        item->ParseExtendedSchema(schema);
    if (!view(bstrLocation).empty())
        location = view(bstrLocation);
    if (!view(bstrProvider).empty())
        provider = view(bstrProvider);
    item->UpdateFields([&](LogItemData& d) {
        d.location = std::move(location);
        d.provider = std::move(provider);
        d.severity = static_cast<std::uint32_t>(eSeverity);
    });
    item->ClearExtendedValues();
    auditCheck(*item, view(szUserName));
    HRESULT hr = SetStandardFields(*item, szUserName, dtpDateTime ? *dtpDateTime : 0.0, eSeverity, eAudience,
                                   lVerbosity, varMsg, arguments);
    if (FAILED(hr))
        return hr;
    // Only in this mode is the text formatted at build time, so that a message that cannot be
    // formatted fails here.
    if (TroubleShootMode() && FAILED(item->FormatMessageText()))
        return E_INVALIDARG;
    *ppItem = item.detach();
    return S_OK;
}

// Kind 0 becomes severity 4 and other kinds are used as they are; type 1 becomes audience 1 and
// other types audience 2. Kind 2 with type 0 thus gives severity 2, audience 2. A null szMsgText
// still counts as VT_BSTR and gives an empty message.
HRESULT CQVXDiagnosticLog::BuildItem(DATE* dtpDateTime, BSTR szUserName, QVXDiagnosticKind dkKind,
                                     QVXDiagnosticType dtType, LONG lVerbosity, BSTR szMsgText,
                                     IQVXDiagnosticLogItem** ppItem)
{
    if (!ppItem)
        return E_POINTER;
    *ppItem = nullptr;
    VARIANT message;
    message.vt = VT_BSTR;
    message.bstrVal = szMsgText;
    ComPtr<IQVXDiagnosticLogItemEx> item;
    const HRESULT hr = BuildItemEx(dtpDateTime, szUserName, static_cast<QVXDiagSeverity>(dkKind == 0 ? 4 : dkKind),
                                   static_cast<QVXDiagAudience>(dtType == 1 ? 1 : 2), lVerbosity, message, nullptr,
                                   nullptr, nullptr, item.put());
    if (SUCCEEDED(hr))
        *ppItem = item.detach();
    return hr;
}

HRESULT CQVXDiagnosticLog::Log(DATE* dtpDateTime, BSTR szUserName, QVXDiagnosticKind dkKind, QVXDiagnosticType dtType,
                               LONG lVerbosity, BSTR saMsgText)
{
    ComPtr<IQVXDiagnosticLogItem> item;
    const HRESULT hr = BuildItem(dtpDateTime, szUserName, dkKind, dtType, lVerbosity, saMsgText, item.put());
    return FAILED(hr) ? hr : LogThisItem(item.get());
}

HRESULT CQVXDiagnosticLog::LogThisItem(IQVXDiagnosticLogItem* pItem)
{
    ComPtr<IQVXDiagnosticLogItemEx> ex;
    if (!pItem || FAILED(pItem->QueryInterface(IQVXDiagnosticLogItemEx::kIid, ex.putVoid())))
        return E_INVALIDARG;
    return LogThisItemEx(ex.get(), VARIANT_FALSE, 0);
}

HRESULT CQVXDiagnosticLog::LogThisItemEx(IQVXDiagnosticLogItemEx* pItemEx, VARIANT_BOOL bSynchronous, ULONG dwTimeOut)
{
    CQVXDiagnosticLogItem* caller = ItemImplementation(pItemEx);
    if (!caller)
        return E_INVALIDARG;
    ComPtr<CQVXDiagnosticLogMgr> manager;
    {
        // The local reference keeps the manager alive during the send, which runs without the
        // lock.
        std::lock_guard lock(mutex_);
        manager = static_cast<CQVXDiagnosticLogMgr*>(manager_.get());
    }
    if (!manager)
        return E_FAIL;
    if (TroubleShootMode())
        traceItem(*caller);

    const bool synchronous = bSynchronous == VARIANT_TRUE;
    // A one-way item that goes as it stands (auditing is on, or it is no Audit item) is
    // saved straight from the caller's fields: nobody waits for an answer into a copy.
    const auto routing = caller->Routing();
    if (!synchronous && (auditingEnabled_ || !(routing.severity & QVXDiagSeverity_Audit))) {
        std::vector<std::uint8_t> bytes;
        // An empty optional is not an error: control falls through to the copy path below.
        if (const auto saved = caller->SaveBytesWithDefaults(bytes)) {
            const HRESULT hr = FAILED(*saved) ? *saved : manager->SendBytesToMux(std::move(bytes), routing.ceMark);
            // Zero means no date, so logging the same item again does not reuse this one.
            caller->UpdateFields([](LogItemData& d) { d.dateTime = 0; });
            return hr;
        }
    }

    HRESULT hr = S_OK;
    ComPtr<CQVXDiagnosticLogItem> copy;
    try {
        copy = kv::com::make<CQVXDiagnosticLogItem>();
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    bool send = SUCCEEDED(hr);
    if (send) {
        copy->CopyItem(*caller);
        // Read once, so that both decisions below agree even if a policy notification changes the
        // flag in between.
        const bool auditing = auditingEnabled_;
        if ((copy->Routing().severity & QVXDiagSeverity_Audit) && !auditing) {
            // The first item down the chain that is not an Audit item stands for the chain.
            ComPtr<CQVXDiagnosticLogItem> found;
            // GetChild returns a reference, which attach takes over without adding another. If the
            // first child is an Audit item and its own child is not, the loop passes the first and
            // stops at the second.
            for (ComPtr<IUnknown> next = [&] { IUnknown* c = nullptr; copy->GetChild(&c); ComPtr<IUnknown> p; p.attach(c); return p; }();
                 next;) {
                CQVXDiagnosticLogItem* child = ItemImplementation(next.get());
                if (!child)
                    break;
                if (!(child->Routing().severity & QVXDiagSeverity_Audit)) {
                    found = child;
                    break;
                }
                // Fetched before next is replaced, because next holds the reference that keeps
                // child alive.
                IUnknown* c = nullptr;
                child->GetChild(&c);
                next.attach(c);
            }
            if (found)
                copy->CopyItem(*found);
            // With nothing found the item is dropped while hr is still S_OK, so the caller sees
            // success.
            send = found != nullptr;
        }
        if (send && !auditing)
            copy->RemoveAuditChildren();
    }
    if (send) {
        copy->FillDefaultTime();
        copy->FillDefaultUserName();
        copy->ReleaseModuleLock();
        std::shared_ptr<kv::threads::Event> event;
        if (synchronous) {
            // The caller's item gets the same event, so that CancelLogThisItemEx, given that item
            // on another thread, can end the wait. The result starts at E_PENDING, which is what a
            // wait that ends without an answer reports.
            event = std::make_shared<kv::threads::Event>(kv::threads::Event::Reset::Manual);
            copy->SetWaitEvent(event);
            caller->SetWaitEvent(event);
            copy->SetResult(E_PENDING);
        }
        std::int32_t transid = 0;
        hr = manager->SendItemToMux(copy.get(), synchronous, &transid);
        if (synchronous) {
            if (SUCCEEDED(hr)) {
                if (!event->wait(std::chrono::milliseconds(dwTimeOut)))
                    CancelLogThisItemEx(pItemEx);
                // The pending entry is removed however the wait ended, before the result is read.
                // E_PENDING is a failure code, so after a timeout without an answer the caller's
                // item is not overwritten.
                manager->RemovePending(transid);
                hr = copy->GetResult();
                if (SUCCEEDED(hr))
                    caller->CopyItem(*copy);
            }
            // Cleared after a failed send too, so that a later cancel finds no event to signal.
            caller->SetWaitEvent(nullptr);
        }
    }
    copy = nullptr;
    caller->UpdateFields([](LogItemData& d) { d.dateTime = 0; });
    return hr;
}

// Only ends the wait and does not recall an item already sent. An item that nobody waits for has
// no event, and the call still returns S_OK.
HRESULT CQVXDiagnosticLog::CancelLogThisItemEx(IQVXDiagnosticLogItemEx* pItemEx)
{
    CQVXDiagnosticLogItem* item = ItemImplementation(pItemEx);
    if (!item)
        return E_INVALIDARG;
    if (auto event = item->GetWaitEvent())
        event->set();
    return S_OK;
}

}  // namespace kv::diagnostics
