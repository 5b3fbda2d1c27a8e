/*
 * Sends the adaptor's own messages either to an installed sink or, when there is none, to the
 * diagnostics log manager. The sink sits in one process-wide slot guarded by one mutex, and both
 * the setter and the logger reach it through that pair. A message goes to exactly one of the two
 * routes.
 */
#include "Diagnostics/odbc/AdaptorLog.h"

#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnosticLogApi.h"
#include "platform/com/ClassRegistry.h"

#include <mutex>

namespace kv::odbc {

namespace {

std::mutex& sinkMutex()
{
    static std::mutex m;
    return m;
}

// The caller must hold sinkMutex() for as long as it uses the returned reference.
DiagnosticsSink& sinkSlot()
{
    static DiagnosticsSink sink;
    return sink;
}

void logThroughManager(std::u16string_view text)
{
    using kv::com::Bstr;
    using kv::com::ComPtr;
    using kv::com::Variant;
    ComPtr<IQVXDiagnosticLogMgrEx> manager;
    ComPtr<IQVXDiagnosticLog> log;
    ComPtr<IQVXDiagnosticLogEx> logEx;
    ComPtr<IQVXDiagnosticLogItemEx> item;
    // Each step uses the pointer that the step before it filled, so the first failure has to end
    // the chain.
    if (FAILED(CoCreateInstance(CLSID_QVXDiagnosticLogMgr, nullptr, CLSCTX_ALL, IQVXDiagnosticLogMgrEx::kIid,
                                manager.putVoid())) ||
        FAILED(manager->CreateQVXDiagnosticLog(nullptr, Bstr(kAdaptorProvider).get(), log.put())) ||
        FAILED(log.as(logEx)))
        return;
    Variant message(text);
    if (SUCCEEDED(logEx->BuildItemEx(nullptr, nullptr, QVXDiagSeverity_Info, QVXDiagAudience_Op, 0, message, nullptr,
                                     nullptr, nullptr, item.put())))
        logEx->LogThisItemEx(item.get(), VARIANT_FALSE, 0);
}

}  // namespace

void SetDiagnosticsSink(DiagnosticsSink sink)
{
    const std::lock_guard<std::mutex> guard(sinkMutex());
    sinkSlot() = std::move(sink);
}

void LogToDiagnostics(std::u16string_view text)
{
    // The copy lets the sink run after the mutex is released; a sink that logs or replaces itself
    // would otherwise lock a non-recursive mutex twice.
    DiagnosticsSink sink;
    {
        const std::lock_guard<std::mutex> guard(sinkMutex());
        sink = sinkSlot();
    }
    if (sink) {
        sink(text);
        return;
    }
    logThroughManager(text);
}

}  // namespace kv::odbc
