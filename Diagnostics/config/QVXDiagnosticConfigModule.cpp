// The exports of QVXDiagnosticConfig.DLL: the configuration control and its two creatable
// pages, and their registration.
#include "Diagnostics/config/ConfigIds.h"
#include "Diagnostics/config/ConfigPages.h"
#include "Diagnostics/config/ConfigStrings.h"
#include "Diagnostics/config/QvxDiagnosticsConfigCtl.h"
#include "platform/com/LibraryExports.h"

namespace {

using kv::diagnostics::config::CEReceiverPPG;
using kv::diagnostics::config::QvxDiagnosticsConfigCtl;
using kv::diagnostics::config::SimplePPG;

// The classes that this library offers for creation by CLSID. InfoPage is not among them; the
// control makes it directly.
constexpr kv::com::CreatableClass kClasses[] = {
    kv::com::creatable<QvxDiagnosticsConfigCtl>(CLSID_QvxDiagnosticsConfigCtl),
    kv::com::creatable<SimplePPG>(CLSID_SimplePPG),
    kv::com::creatable<CEReceiverPPG>(CLSID_CEReceiverPPG),
};

// Only the control gets a version-independent ProgID and sub-keys; the two pages are registered
// with class, description and ProgID.
kv::com::RegistrationScript script()
{
    kv::com::ClassRegistration control;
    control.clsid = CLSID_QvxDiagnosticsConfigCtl;
    control.description = "ObDiagnosticsConfiguration Control";
    control.progId = std::string(kConfigCtlProgId);
    control.versionIndependentProgId = std::string(kConfigCtlVersionIndependentProgId);
    control.classSubKeys = {
        kv::com::RegistryEntry("Control"),
        kv::com::RegistryEntry("Programmable"),
        kv::com::RegistryEntry("ToolboxBitmap32", "%MODULE%, 101"),
        kv::com::RegistryEntry("MiscStatus", "0").subKey(kv::com::RegistryEntry("1", "131473")),
        kv::com::RegistryEntry("Version", "1.0"),
    };
    kv::com::ClassRegistration simple;
    simple.clsid = CLSID_SimplePPG;
    simple.description = "SimplePPG Class";
    simple.progId = std::string(kSimplePpgProgId);
    kv::com::ClassRegistration receiver;
    receiver.clsid = CLSID_CEReceiverPPG;
    receiver.description = "CEReceiverPPG Class";
    receiver.progId = std::string(kCeReceiverPpgProgId);
    return kv::com::classScript({control, simple, receiver});
}

// Finds the library's language library when the library is loaded and frees it when the
// library unloads.
class CQVXDiagnosticConfigApp {
public:
    // Calling configStrings() here makes the table complete before this object is, and so
    // destroyed after it; the destructor can still use it.
    CQVXDiagnosticConfigApp()
    {
        kv::diagnostics::config::configStrings().LoadLanguageResourceDll("QVXDiagnosticConfig", "Orbisyn Diagnostics",
                                                                         nullptr, this);
    }
    ~CQVXDiagnosticConfigApp() { kv::diagnostics::config::configStrings().FreeLanguageResourceDll(); }
    // A copy would free the language library a second time on its destruction.
    CQVXDiagnosticConfigApp(const CQVXDiagnosticConfigApp&) = delete;
    CQVXDiagnosticConfigApp& operator=(const CQVXDiagnosticConfigApp&) = delete;
};

// Nothing refers to it by name: its constructor and destructor do the work, at load and unload.
// The constructor can run this early because kConfigTexts is constexpr and needs no initialization
// at run time.
const CQVXDiagnosticConfigApp theApp;

}  // namespace

KV_COM_LIBRARY_EXPORTS(kClasses, script)
