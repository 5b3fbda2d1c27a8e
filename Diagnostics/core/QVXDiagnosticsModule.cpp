// The exports of QVXDiagnostics.DLL: its class objects and its registration.
#include "Diagnostics/core/QVXDiagnosticLogItem.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/Registration.h"

namespace {

using kv::diagnostics::CQVXDiagnosticLogItem;

constexpr kv::com::CreatableClass kClasses[] = {
    kv::com::creatable<CQVXDiagnosticLogItem>(CLSID_QVXDiagnosticLogItem),
};

kv::com::RegistrationScript script()
{
    return kv::com::classScript({{CLSID_QVXDiagnosticLogItem, "QVXDiagnosticLogItem Class",
                                  std::string(kLogItemProgId), std::string(kLogItemVersionIndependentProgId),
                                  "Both", {}}});
}

}  // namespace

KV_COM_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv)
{
    return kv::com::getClassObject(kClasses, rclsid, riid, ppv);
}

KV_COM_EXPORT HRESULT DllCanUnloadNow()
{
    return kv::com::canUnloadNow();
}

KV_COM_EXPORT HRESULT DllRegisterServer()
{
    return kv::com::registerServer(script());
}

KV_COM_EXPORT HRESULT DllUnregisterServer()
{
    return kv::com::unregisterServer(script());
}
