/*
 * Moves adaptor settings between three places: the live adaptor objects, the registry and the
 * records being edited. loadAdaptorList gets the objects from the log manager and fills one record
 * from each through load; setSeverities changes a record in memory only, and save sends it out
 * again. The severity routing passes through the adaptor object, while AllowCE is read and written
 * directly in the adaptor's registry key. That key is found by class id text, so load has to run
 * before save can find it.
 */
#include "Diagnostics/config/AdaptorSettings.h"

#include "Diagnostics/Src/QVXDiagnosticTaps/DiagnosticsKeyNames.h"
#include "Diagnostics/config/ConfigStrings.h"
#include "platform/com/Bstr.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/Variant.h"
#include "platform/text/FormatMessage.h"
#include "platform/text/Utf.h"

namespace kv::diagnostics::config {

namespace {

using kv::registry::Hive;
using kv::registry::Key;

// Stands for "no stored value" in save. It differs from both 0 and 1, so a missing AllowCE never
// looks equal to either setting and gets written, even when the setting is 0.
constexpr std::uint32_t kAllowCeMissing = 0xFFFFFFFF;

std::string adaptorsKeyPath()
{
    return std::string(kDiagnosticsKey) + "\\" + std::string(kAdaptorsSubKey);
}

}  // namespace

// Scans the subkeys because they are named after adaptors, not class ids. A subkey that cannot be
// opened or has no CLSID is passed over, and `out` is assigned only on a match.
long openAdaptorKey(std::u16string_view clsidText, Key& out)
{
    Key adaptors;
    if (const long rc = Key::open(Hive::LocalMachine, adaptorsKeyPath(), adaptors); rc != kv::registry::ERROR_SUCCESS)
        return rc;
    for (const std::string& name : adaptors.subKeyNames()) {
        Key key;
        std::u16string clsid;
        if (adaptors.openSubKey(name, key) == kv::registry::ERROR_SUCCESS &&
            key.getString("CLSID", clsid) == kv::registry::ERROR_SUCCESS && clsid == clsidText) {
            out = std::move(key);
            return kv::registry::ERROR_SUCCESS;
        }
    }
    return kv::registry::ERROR_FILE_NOT_FOUND;
}

HRESULT AdaptorSettings::load(IQVXDiagnosticAdaptor* object)
{
    if (!object)
        return E_POINTER;
    // Set before the first call that can fail, so after an error the record holds the object but
    // not its settings; loadAdaptorList drops such a record.
    adaptor = object;
    QVXDiagAudience audiences{};
    QVXDiagSeverity severities{};
    kv::com::Bstr clsid, displayName;
    VARIANT_BOOL reading = VARIANT_FALSE;
    if (const HRESULT hr =
            object->GetAdaptorSpecifics(&audiences, &severities, clsid.out(), displayName.out(), &reading);
        FAILED(hr))
        return hr;
    supportedAudiences = static_cast<std::uint32_t>(audiences);
    supportedSeverities = static_cast<std::uint32_t>(severities);
    clsidText = clsid.view();
    name = displayName.view();
    for (std::size_t i = 0; i < kAudiences.size(); ++i) {
        QVXDiagSeverity routedSeverities{};
        // A failed query does not fail the load; that audience just counts as having nothing
        // routed.
        routed[i] =
            SUCCEEDED(object->GetMsgCategoryEnableFlags(static_cast<QVXDiagAudience>(kAudiences[i]), &routedSeverities))
                ? static_cast<std::uint32_t>(routedSeverities)
                : 0;
    }
    Key key;
    allowCE = 0;
    // getDword returns nonzero on failure, so the value is put back to 0 then. A missing key also
    // leaves 0, and load still succeeds.
    if (openAdaptorKey(clsidText, key) == kv::registry::ERROR_SUCCESS && key.getDword("AllowCE", allowCE))
        allowCE = 0;
    return S_OK;
}

void AdaptorSettings::setSeverities(const std::array<std::uint32_t, 4>& masks)
{
    // With supported audiences 9 and severities 3, masks of {7, 7, 7, 7} become {3, 0, 0, 3}.
    for (std::size_t i = 0; i < kAudiences.size(); ++i)
        routed[i] = (supportedAudiences & kAudiences[i]) ? masks[i] & supportedSeverities : 0;
}

HRESULT AdaptorSettings::save(ChangeLog& log) const
{
    const auto& strings = configStrings();
    HRESULT result = S_OK;
    // Without an adaptor object the loop does nothing, but AllowCE is still handled below.
    for (std::size_t i = 0; i < kAudiences.size() && adaptor; ++i) {
        const HRESULT hr = adaptor->SetMsgCategoryEnableFlags(static_cast<QVXDiagAudience>(kAudiences[i]),
                                                              static_cast<QVXDiagSeverity>(routed[i]));
        // Only the first failure is reported and kept, so one broken adaptor does not produce four
        // messages; the remaining audiences are still sent.
        if (FAILED(hr) && SUCCEEDED(result)) {
            result = hr;
            log.report(kv::text::formatMessage(strings.loadUtf16(kIdsRoutingNotSaved),
                                               {name, static_cast<std::uint32_t>(hr)}));
        }
    }

    Key key;
    long rc = openAdaptorKey(clsidText, key);
    std::uint32_t stored = kAllowCeMissing;
    if (rc == kv::registry::ERROR_SUCCESS && key.getDword("AllowCE", stored))
        stored = kAllowCeMissing;
    // An unchanged value is neither written nor audited, but a routing failure from above is still
    // returned.
    if (rc == kv::registry::ERROR_SUCCESS && stored == allowCE)
        return result;
    if (rc == kv::registry::ERROR_SUCCESS)
        rc = key.setDword("AllowCE", allowCE);
    // Here rc holds the error of either the key lookup or the write, so one branch reports both.
    if (rc != kv::registry::ERROR_SUCCESS) {
        log.report(
            kv::text::formatMessage(strings.loadUtf16(kIdsAllowCeNotSaved), {name, static_cast<std::uint32_t>(rc)}));
        // The routing error takes precedence because it came first. Otherwise the registry code is
        // converted: 2, file not found, becomes 0x80070002.
        return FAILED(result) ? result : HRESULT_FROM_WIN32(static_cast<std::uint32_t>(rc));
    }
    const bool allowed = allowCE != 0;
    log.audit(strings.loadUtf16(kIdsAuditHeader) +
              strings.loadUtf16(allowed ? kIdsAuditCeAllowedFor : kIdsAuditCeRefusedFor) + name +
              strings.loadUtf16(allowed ? kIdsAuditCeAllowed : kIdsAuditCeRefused));
    return result;
}

HRESULT loadAdaptorList(std::vector<AdaptorSettings>& out)
{
    out.clear();
    kv::com::ComPtr<IQVXDiagnosticLogMgrEx> manager;
    HRESULT hr = CoCreateInstance(CLSID_QVXDiagnosticLogMgr, nullptr, CLSCTX_ALL, IQVXDiagnosticLogMgrEx::kIid,
                                  manager.putVoid());
    kv::com::ComPtr<IEnumVARIANT> adaptors;
    if (SUCCEEDED(hr))
        hr = manager->GetAdaptorInfo(nullptr, adaptors.put());
    if (FAILED(hr))
        return hr;
    // A successful call may still deliver no enumerator, which would be dereferenced below.
    if (!adaptors)
        return E_FAIL;
    adaptors->Reset();
    for (;;) {
        // A new Variant each round starts empty and releases its element at the end of the round.
        kv::com::Variant element;
        ULONG fetched = 0;
        if (adaptors->Next(1, &element, &fetched) != S_OK || fetched != 1)
            break;
        kv::com::ComPtr<IQVXDiagnosticAdaptor> adaptor;
        // Borrowed from the element, without a reference of its own; the QueryInterface below
        // obtains the one that is kept. Other variant types give null and are skipped.
        IUnknown* unknown = element.vt == VT_UNKNOWN    ? element.punkVal
                            : element.vt == VT_DISPATCH ? element.pdispVal
                                                        : nullptr;
        if (!unknown || unknown->QueryInterface(IQVXDiagnosticAdaptor::kIid, adaptor.putVoid()) != S_OK)
            continue;
        AdaptorSettings settings;
        // Inserting in front reverses the order: A, B, C is listed as C, B, A.
        if (SUCCEEDED(settings.load(adaptor.get())))
            out.insert(out.begin(), std::move(settings));
    }
    return S_OK;
}

}  // namespace kv::diagnostics::config
