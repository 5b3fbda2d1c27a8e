/*
 * Turns a finished text into an audit item and hands it to the log manager. Any step that fails
 * ends the attempt silently, and with no return value the caller cannot tell whether the item was
 * logged.
 */
#include "Diagnostics/config/ConfigAudit.h"

#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnosticLogApi.h"
#include "platform/com/Bstr.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/Variant.h"

namespace kv::diagnostics::config {

void auditConfigChange(const std::u16string& text)
{
    kv::com::ComPtr<IQVXDiagnosticLogMgr> manager;
    kv::com::ComPtr<IQVXDiagnosticLog> log;
    kv::com::ComPtr<IQVXDiagnosticLogEx> logEx;
    const kv::com::Bstr provider(u"Orbisyn Diagnostics");
    // The order matters: each call uses the pointer that the one before it filled, and || stops at
    // the first failure.
    if (FAILED(CoCreateInstance(CLSID_QVXDiagnosticLogMgr, nullptr, CLSCTX_ALL, IQVXDiagnosticLogMgr::kIid,
                                manager.putVoid())) ||
        FAILED(manager->CreateQVXDiagnosticLog(nullptr, provider.get(), log.put())) || FAILED(log.as(logEx)))
        return;
    kv::com::ComPtr<IQVXDiagnosticLogItemEx> item;
    const kv::com::Variant message{std::u16string_view(text)};
    // The item is logged only if it was built, since `item` is not filled otherwise.
    if (SUCCEEDED(logEx->BuildItemEx(nullptr, nullptr, QVXDiagSeverity_Audit,
                                     static_cast<QVXDiagAudience>(QVXDiagAudience_Zentrac | QVXDiagAudience_Op), 0,
                                     message, nullptr, nullptr, nullptr, item.put())))
        logEx->LogThisItemEx(item.get(), VARIANT_FALSE, 0);
}

}  // namespace kv::diagnostics::config
