// The exports of QVXDiagnosticsViewer.DLL: the class object of the viewer control, the
// registration of the library's application identifier and of all its classes, and its
// application object, which finds the viewer's language library.
#include "Diagnostics/viewer/control/DiagnosticViewer.h"
#include "Diagnostics/viewer/control/ViewerRegistration.h"
#include "Diagnostics/viewer/document/ViewerStrings.h"
#include "Diagnostics/viewer/pages/FiltersPPG.h"
#include "Diagnostics/viewer/pages/LayoutPPG.h"
#include "Diagnostics/viewer/pages/OptionsPPG.h"

#include "platform/com/LibraryExports.h"

namespace {

using kv::diagnostics::viewer::CDiagnosticViewer;

// The other classes get their class objects with the collections.
constexpr kv::com::CreatableClass kClasses[] = {
    kv::com::creatable<CDiagnosticViewer>(CLSID_DiagnosticViewer),
    kv::com::creatable<kv::diagnostics::viewer::COptionsPPG>(CLSID_OptionsPPG),
    kv::com::creatable<kv::diagnostics::viewer::CFiltersPPG>(CLSID_FiltersPPG),
    kv::com::creatable<kv::diagnostics::viewer::CLayoutPPG>(CLSID_LayoutPPG),
};

class CQVXDiagnosticsViewerApp {
public:
    CQVXDiagnosticsViewerApp()
    {
        kv::diagnostics::viewer::viewerStrings().LoadLanguageResourceDll("ObDiagnosticsViewer", "Orbisyn Diagnostics",
                                                                         nullptr, this);
    }
    ~CQVXDiagnosticsViewerApp() { kv::diagnostics::viewer::viewerStrings().FreeLanguageResourceDll(); }
    CQVXDiagnosticsViewerApp(const CQVXDiagnosticsViewerApp&) = delete;
    CQVXDiagnosticsViewerApp& operator=(const CQVXDiagnosticsViewerApp&) = delete;
};

const CQVXDiagnosticsViewerApp theApp;

}  // namespace

KV_COM_LIBRARY_EXPORTS(kClasses, kv::diagnostics::viewer::viewerRegistrationScript)
