// diag_client TAG COUNT BATCH [SEVERITY AUDIENCE [CHILDREN]]: a diagnostics client
// process. Creates a log manager by class id, logs COUNT asynchronous items "TAG-i" and
// after every BATCH items (and at the end) one synchronous item "TAG-sync-n", which returns
// once everything before it has been delivered. Items are Info for engineers unless
// SEVERITY and AUDIENCE say otherwise; with CHILDREN, each item carries a chain of that
// many children "<text>-child-k" (k from 1). Exit code 0 when every call succeeded.
#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnosticLogApi.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/ComPtr.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

QVXDiagSeverity severity = QVXDiagSeverity_Info;
QVXDiagAudience audience = QVXDiagAudience_Eng;
long children = 0;

HRESULT buildOne(IQVXDiagnosticLogEx* log, const std::string& text, kv::com::ComPtr<IQVXDiagnosticLogItemEx>& item)
{
    kv::com::Variant message(std::string_view{text});
    return log->BuildItemEx(nullptr, nullptr, severity, audience, 0, message, nullptr, nullptr, nullptr, item.put());
}

HRESULT logOne(IQVXDiagnosticLogEx* log, const std::string& text, bool synchronous)
{
    kv::com::ComPtr<IQVXDiagnosticLogItemEx> item;
    HRESULT hr = buildOne(log, text, item);
    // The chain is built from its end: each item takes a copy of its child as it stands.
    kv::com::ComPtr<IQVXDiagnosticLogItemEx> below;
    for (long k = children; SUCCEEDED(hr) && k >= 1; --k) {
        kv::com::ComPtr<IQVXDiagnosticLogItemEx> child;
        hr = buildOne(log, text + "-child-" + std::to_string(k), child);
        if (SUCCEEDED(hr) && below)
            hr = child->SetChild(below.get());
        below = child;
    }
    if (SUCCEEDED(hr) && below)
        hr = item->SetChild(below.get());
    if (SUCCEEDED(hr))
        hr = log->LogThisItemEx(item.get(), synchronous ? VARIANT_TRUE : VARIANT_FALSE, 60000);
    return hr;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 6 && argc != 7)
        return 1;
    if (argc >= 6) {
        severity = static_cast<QVXDiagSeverity>(std::strtol(argv[4], nullptr, 10));
        audience = static_cast<QVXDiagAudience>(std::strtol(argv[5], nullptr, 10));
    }
    if (argc == 7)
        children = std::strtol(argv[6], nullptr, 10);
    const std::string tag = argv[1];
    const long count = std::strtol(argv[2], nullptr, 10);
    const long batch = std::max(1L, std::strtol(argv[3], nullptr, 10));
    kv::com::ComPtr<IQVXDiagnosticLogMgr> manager;
    kv::com::ComPtr<IQVXDiagnosticLog> log;
    kv::com::ComPtr<IQVXDiagnosticLogEx> logEx;
    HRESULT hr = CoCreateInstance(CLSID_QVXDiagnosticLogMgr, nullptr, CLSCTX_ALL, IQVXDiagnosticLogMgr::kIid,
                                  manager.putVoid());
    if (SUCCEEDED(hr))
        hr = manager->CreateQVXDiagnosticLog(nullptr, nullptr, log.put());
    if (SUCCEEDED(hr))
        hr = log.as(logEx);
    long syncs = 0;
    for (long i = 0; SUCCEEDED(hr) && i < count; ++i) {
        hr = logOne(logEx.get(), tag + "-" + std::to_string(i), false);
        if (SUCCEEDED(hr) && (i + 1) % batch == 0)
            hr = logOne(logEx.get(), tag + "-sync-" + std::to_string(syncs++), true);
    }
    if (SUCCEEDED(hr))
        hr = logOne(logEx.get(), tag + "-sync-end", true);
    if (FAILED(hr))
        std::fprintf(stderr, "diag_client %s: 0x%08X\n", tag.c_str(), static_cast<unsigned>(hr));
    return SUCCEEDED(hr) ? 0 : 2;
}
