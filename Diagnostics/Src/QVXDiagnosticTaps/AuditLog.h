// An audit item for a change of the diagnostics' configuration: severity Audit, audiences
// Zentrac and Op, through a log of the registered log manager with the provider
// "Orbisyn Diagnostics", logged without waiting. Nothing is logged where no log manager can
// be had (the change itself stands).
#pragma once

#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnosticLogApi.h"
#include "platform/com/Bstr.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/Variant.h"

#include <string_view>

namespace kv::diagnostics {

inline void logConfigurationAudit(std::u16string_view text)
{
    kv::com::ComPtr<IQVXDiagnosticLogMgr> manager;
    kv::com::ComPtr<IQVXDiagnosticLog> log;
    kv::com::ComPtr<IQVXDiagnosticLogEx> logEx;
    if (FAILED(CoCreateInstance(CLSID_QVXDiagnosticLogMgr, nullptr, CLSCTX_ALL, IQVXDiagnosticLogMgr::kIid,
                                manager.putVoid()))
        || FAILED(manager->CreateQVXDiagnosticLog(nullptr, kv::com::Bstr(u"Orbisyn Diagnostics").get(), log.put()))
        || FAILED(log.as(logEx)))
        return;
    kv::com::ComPtr<IQVXDiagnosticLogItemEx> item;
    const kv::com::Variant message(text);
    if (SUCCEEDED(logEx->BuildItemEx(nullptr, nullptr, QVXDiagSeverity_Audit,
                                     static_cast<QVXDiagAudience>(QVXDiagAudience_Zentrac | QVXDiagAudience_Op), 0,
                                     message, nullptr, nullptr, nullptr, item.put())))
        logEx->LogThisItemEx(item.get(), VARIANT_FALSE, 0);
}

}  // namespace kv::diagnostics
