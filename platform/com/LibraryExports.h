// The exports of a component library, written once. In one source file of the library:
//
//   KV_COM_LIBRARY_EXPORTS(kClasses, script)
//
// gives DllGetClassObject and DllCanUnloadNow over the CreatableClass table `kClasses`, and
// DllRegisterServer and DllUnregisterServer for the RegistrationScript that `script()`
// returns. A library that writes keys beyond its script names two more functions:
//
//   KV_COM_LIBRARY_EXPORTS(kClasses, script, registerMore, unregisterMore)
//
// `HRESULT registerMore()` runs once the script is registered; `void unregisterMore()` runs
// before the script's keys are removed. A library that is never registered (it is loaded by
// path) exports only the first two: KV_COM_CLASS_EXPORTS(kClasses).
#pragma once

#include "platform/com/ClassFactory.h"
#include "platform/com/Registration.h"

namespace kv::com {

struct ExtraKeys {
    HRESULT (*registerMore)() = nullptr;
    void (*unregisterMore)() = nullptr;
};

KV_MODULE_LOCAL inline HRESULT registerLibrary(const RegistrationScript& script, ExtraKeys extra)
{
    const HRESULT hr = registerServer(script);
    return FAILED(hr) || !extra.registerMore ? hr : extra.registerMore();
}

KV_MODULE_LOCAL inline HRESULT unregisterLibrary(const RegistrationScript& script, ExtraKeys extra)
{
    if (extra.unregisterMore)
        extra.unregisterMore();
    return unregisterServer(script);
}

}  // namespace kv::com

#define KV_COM_CLASS_EXPORTS(classes)                                                                  \
    KV_COM_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv)                  \
    {                                                                                                  \
        return ::kv::com::getClassObject(classes, rclsid, riid, ppv);                                  \
    }                                                                                                  \
    KV_COM_EXPORT HRESULT DllCanUnloadNow() { return ::kv::com::canUnloadNow(); }

#define KV_COM_LIBRARY_EXPORTS(classes, script, ...)                                                   \
    KV_COM_CLASS_EXPORTS(classes)                                                                      \
    KV_COM_EXPORT HRESULT DllRegisterServer()                                                          \
    {                                                                                                  \
        return ::kv::com::registerLibrary(script(), ::kv::com::ExtraKeys{__VA_ARGS__});                \
    }                                                                                                  \
    KV_COM_EXPORT HRESULT DllUnregisterServer()                                                        \
    {                                                                                                  \
        return ::kv::com::unregisterLibrary(script(), ::kv::com::ExtraKeys{__VA_ARGS__});              \
    }
