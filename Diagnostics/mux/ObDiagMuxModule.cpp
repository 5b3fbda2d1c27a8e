// The exports of ObDiagMux.DLL. Its registration writes the class (with an empty
// InprocServer32: the service host loads the library by its path) and the entry under
// Application Services through which the host preloads it as a singleton, and the service
// of the host beside the library, which a client starts when it finds no multiplexor.
#include "Diagnostics/core/QVXDiagnosticLogMgr.h"
#include "Diagnostics/mux/ObDiagMuxController.h"
#include "platform/com/Guid.h"
#include "platform/com/LibraryExports.h"
#include "platform/registry/Registry.h"
#include "platform/service/ServiceControl.h"

namespace {

using kv::diagnostics::mux::CObDiagMuxController;

constexpr std::string_view kApplicationServicesKey = "Software\\Halvern Software\\Application Services\\ObDiagMux";

constexpr kv::com::CreatableClass kClasses[] = {
    {CLSID_ObDiagMuxController, &CObDiagMuxController::Create},
};

kv::com::RegistrationScript script()
{
    kv::com::RegistryEntry clsid("CLSID");
    clsid.noRemove().subKey(kv::com::RegistryEntry(kv::com::toRegistryForm(CLSID_ObDiagMuxController),
                                                   "ObDiagMuxController Class")
                                .forceRemove()
                                .value("AppID", "ObDiagMux")
                                .subKey(kv::com::RegistryEntry("InprocServer32", "").value("ThreadingModel", "Free")));
    kv::com::RegistryEntry appId("AppID");
    appId.noRemove().subKey(kv::com::RegistryEntry("ObDiagMux.DLL").value("AppID", "ObDiagMux"));
    return {clsid, appId};
}

// The entry under Application Services through which the service host preloads the
// library, the transport the clients find the multiplexor on, and the host's service
// (an installed one stays as it is).
HRESULT registerPreload()
{
    const auto module = kv::com::thisModulePath();
    if (!module)
        return E_UNEXPECTED;
    using kv::registry::Key;
    Key key, diagnostics;
    long rc = Key::create(kv::registry::Hive::LocalMachine, kApplicationServicesKey, key);
    if (rc == 0)
        rc = key.setString("", "Orbisyn Diagnostics Multiplexer");
    if (rc == 0)
        rc = key.setString("CLSID", kv::com::toRegistryForm(CLSID_ObDiagMuxController));
    if (rc == 0)
        rc = key.setDword("Singleton", 1);
    if (rc == 0)
        rc = key.setString("Path", module->string());
    if (rc == 0)
        rc = key.setDword("Preload", 1);
    if (rc == 0)
        rc = Key::create(kv::registry::Hive::LocalMachine, kv::diagnostics::kDiagnosticsKey, diagnostics);
    if (rc == 0)
        rc = diagnostics.setString("InterprocessTransport", kv::diagnostics::kDefaultInterprocessTransport);
    kv::service::State state{};
    if (rc == 0 && kv::service::queryService(kv::diagnostics::kServiceHostName, state) != kv::service::ERROR_SUCCESS)
        rc = kv::service::createService(kv::diagnostics::kServiceHostName, module->parent_path() / "Wardhost");
    return rc == 0 ? S_OK : HRESULT_FROM_WIN32(rc);
}

void unregisterPreload()
{
    kv::registry::Key::deleteKey(kv::registry::Hive::LocalMachine, kApplicationServicesKey);
}

}  // namespace

KV_COM_LIBRARY_EXPORTS(kClasses, script, registerPreload, unregisterPreload)
