// The exports of QVXDiagnostics.DLL: its class objects and its registration.
#include "Diagnostics/core/QVXDiagnosticLogItem.h"
#include "Diagnostics/core/QVXDiagnosticLogMgr.h"
#include "platform/com/LibraryExports.h"

namespace {

using kv::diagnostics::CQVXDiagnosticLogItem;
using kv::diagnostics::CQVXDiagnosticLogMgr;

constexpr kv::com::CreatableClass kClasses[] = {
    kv::com::creatable<CQVXDiagnosticLogItem>(CLSID_QVXDiagnosticLogItem),
    kv::com::creatable<CQVXDiagnosticLogMgr>(CLSID_QVXDiagnosticLogMgr),
};

kv::com::RegistrationScript script()
{
    return kv::com::classScript({{CLSID_QVXDiagnosticLogItem, "QVXDiagnosticLogItem Class",
                                  std::string(kLogItemProgId), std::string(kLogItemVersionIndependentProgId),
                                  "Both", {}},
                                 {CLSID_QVXDiagnosticLogMgr, "QVXDiagnosticLogMgr Class", std::string(kLogMgrProgId),
                                  std::string(kLogMgrVersionIndependentProgId), "Both", {}}});
}

}  // namespace

KV_COM_LIBRARY_EXPORTS(kClasses, script)
