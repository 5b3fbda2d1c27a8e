// The exports of QVXDiagnostics.DLL: its class objects and its registration, and its
// application object.
#include "Diagnostics/core/CoreStrings.h"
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

// Finds the library's language library when the library is loaded and frees it when the
// library unloads.
class CQVXDiagnosticsApp {
public:
    CQVXDiagnosticsApp()
    {
        kv::diagnostics::coreStrings().LoadLanguageResourceDll("QVXDiagnostics", "Orbisyn Diagnostics", nullptr, this);
    }
    ~CQVXDiagnosticsApp() { kv::diagnostics::coreStrings().FreeLanguageResourceDll(); }
    CQVXDiagnosticsApp(const CQVXDiagnosticsApp&) = delete;
    CQVXDiagnosticsApp& operator=(const CQVXDiagnosticsApp&) = delete;
};

const CQVXDiagnosticsApp theApp;

}  // namespace

KV_COM_LIBRARY_EXPORTS(kClasses, script)
