/*
 * Lists the diagnostic adaptors that can be read and, for one adaptor class, fetches the
 * description of its reader settings or runs its settings dialog. COM objects are made only
 * through the two functions in SourceServices, so a caller can pass its own functions in place of
 * those from registered(). describeSource and configureSource each create a new configuration
 * object through readConfig and drop it on return, so nothing is kept between calls. Failures
 * reach the caller as a shorter or empty list or as an empty optional, not as an HRESULT.
 */
#include "Diagnostics/viewer/pages/MessageSources.h"

#include "platform/com/Bstr.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Guid.h"
#include "platform/com/Variant.h"

namespace kv::diagnostics::viewer {

using kv::com::Bstr;
using kv::com::ComPtr;

namespace {

// An empty clsid, an unset function and a failed creation all give null. Callers test the pointer,
// which also covers a creation that succeeds but leaves it null.
kv::com::ComPtr<IQVXDiagnosticsAdaptorReadConfig> readConfig(const SourceServices& services, std::u16string_view clsid)
{
    ComPtr<IQVXDiagnosticsAdaptorReadConfig> config;
    if (clsid.empty() || !services.createReadConfig || FAILED(services.createReadConfig(clsid, config.put())))
        return nullptr;
    return config;
}

// Only S_OK counts: any other success code, such as S_FALSE, gives nothing, just as a failure
// does. Confirmed settings that are empty still come back as a value, so the caller can tell them
// from no answer.
std::optional<std::u16string> text(HRESULT hr, const Bstr& value)
{
    if (hr != S_OK)
        return std::nullopt;
    return std::u16string(value.view());
}

}  // namespace

SourceServices SourceServices::registered()
{
    SourceServices s;
    s.createLogManager = [](IQVXDiagnosticLogMgrEx** out) {
        return CoCreateInstance(CLSID_QVXDiagnosticLogMgr, nullptr, CLSCTX_ALL, IQVXDiagnosticLogMgrEx::kIid,
                                reinterpret_cast<void**>(out));
    };
    s.createReadConfig = [](std::u16string_view clsid, IQVXDiagnosticsAdaptorReadConfig** out) {
        // Text that does not parse as a GUID fails here, before COM is asked to create anything.
        const auto id = kv::com::parseGuid(clsid);
        if (!id)
            return CO_E_CLASSSTRING;
        return CoCreateInstance(*id, nullptr, CLSCTX_ALL, IQVXDiagnosticsAdaptorReadConfig::kIid,
                                reinterpret_cast<void**>(out));
    };
    return s;
}

std::vector<SourceEntry> readableSources(const SourceServices& services)
{
    std::vector<SourceEntry> sources;
    ComPtr<IQVXDiagnosticLogMgrEx> manager;
    if (!services.createLogManager || FAILED(services.createLogManager(manager.put())) || !manager)
        return sources;
    ComPtr<IEnumVARIANT> adaptors;
    if (FAILED(manager->GetAdaptorInfo(nullptr, adaptors.put())) || !adaptors)
        return sources;
    for (;;) {
        // Declared inside the loop so that each pass hands Next an empty VARIANT.
        kv::com::Variant item;
        ULONG fetched = 0;
        if (adaptors->Next(1, &item, &fetched) != S_OK || fetched != 1)
            break;
        // Borrowed from the item, which must outlive this pointer; the adaptor obtained below
        // holds its own reference.
        IUnknown* object = item.vt == VT_DISPATCH ? item.pdispVal : item.vt == VT_UNKNOWN ? item.punkVal : nullptr;
        ComPtr<IQVXDiagnosticAdaptor> adaptor;
        if (!object || FAILED(object->QueryInterface(IQVXDiagnosticAdaptor::kIid, adaptor.putVoid())) || !adaptor)
            continue;
        QVXDiagAudience audience{};
        QVXDiagSeverity severity{};
        Bstr clsid, name;
        VARIANT_BOOL readable = VARIANT_FALSE;
        // One adaptor that fails or is not readable is skipped, and the enumeration goes on with
        // the next.
        if (FAILED(adaptor->GetAdaptorSpecifics(&audience, &severity, clsid.out(), name.out(), &readable)) ||
            !readable)
            continue;
        sources.push_back({std::u16string(name.view()), std::u16string(clsid.view())});
    }
    return sources;
}

std::optional<std::u16string> describeSource(const SourceServices& services, std::u16string_view clsid,
                                             std::u16string_view specific)
{
    const auto config = readConfig(services, clsid);
    if (!config)
        return std::nullopt;
    Bstr description;
    // The temporary Bstr lives until the end of this full expression, so its pointer is valid for
    // the whole call.
    const HRESULT hr = config->DescribeAdaptorSpecific(Bstr(specific).get(), description.out());
    return SUCCEEDED(hr) ? std::optional(std::u16string(description.view())) : std::nullopt;
}

std::optional<std::u16string> configureSource(const SourceServices& services, std::u16string_view clsid,
                                              std::u16string_view specific)
{
    const auto config = readConfig(services, clsid);
    if (!config)
        return std::nullopt;
    Bstr chosen;
    const HRESULT hr = config->ConfigureAdaptorSpecific(Bstr(specific).get(), chosen.out());
    return text(hr, chosen);
}

}  // namespace kv::diagnostics::viewer
