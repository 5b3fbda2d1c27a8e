// The exports of EventLogReader.DLL: its class object and its registration.
#include "Diagnostics/eventlogreader/LogItemReader.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/Registration.h"

namespace {

constexpr kv::com::CreatableClass kClasses[] = {
    kv::com::creatable<kv::eventlogreader::LogItemReader>(CLSID_EventLogReader),
};

kv::com::RegistrationScript script()
{
    return kv::com::classScript({{CLSID_EventLogReader, "EventLogReader Class", "", "", "Both", {}}});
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
