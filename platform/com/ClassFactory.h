// The class objects of a component library and the bodies of its two exports that serve
// them (LibraryExports.h writes the exports):
//
//   constexpr kv::com::CreatableClass kClasses[] = {
//       kv::com::creatable<Thing>(CLSID_Thing),
//   };
//
// Everything here is hidden, so each library runs its own copy against its own module
// lock count (a component is best built with hidden visibility by default).
#pragma once

#include "platform/com/ComObject.h"

#include <span>

// An export of a component library.
#define KV_COM_EXPORT extern "C" __attribute__((visibility("default")))

namespace kv::com {

using CreateInstanceFunction = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv);

struct CreatableClass {
    CLSID clsid;
    CreateInstanceFunction createInstance;
};

// A row of the table for a class built on ComObject.
template <class T>
constexpr CreatableClass creatable(REFCLSID clsid)
{
    return {clsid, &T::createInstance};
}

// The class object of one class: creates its objects (aggregation as the class allows)
// and holds the library while locked.
class KV_MODULE_LOCAL ClassFactory : public ComObject<ClassFactory, Entry<IClassFactory>>, public IClassFactory {
public:
    explicit ClassFactory(CreateInstanceFunction create) : create_(create) {}

    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override
    {
        return create_(pUnkOuter, riid, ppvObject);
    }
    HRESULT LockServer(BOOL fLock) override
    {
        if (fLock)
            moduleLock();
        else
            moduleUnlock();
        return S_OK;
    }

private:
    CreateInstanceFunction create_;
};

// The body of DllGetClassObject: CLASS_E_CLASSNOTAVAILABLE for a class not in the table.
KV_MODULE_LOCAL inline HRESULT getClassObject(std::span<const CreatableClass> classes, REFCLSID rclsid,
                                              REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    for (const auto& c : classes) {
        if (c.clsid == rclsid) {
            ComPtr<ClassFactory> factory;
            const HRESULT hr = tryMake(factory, c.createInstance);
            return FAILED(hr) ? hr : factory.queryInterface(riid, ppv);
        }
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

// The body of DllCanUnloadNow: S_OK when no object of the library lives and no server
// lock is held.
KV_MODULE_LOCAL inline HRESULT canUnloadNow()
{
    return moduleLockCount() == 0 ? S_OK : S_FALSE;
}

}  // namespace kv::com
