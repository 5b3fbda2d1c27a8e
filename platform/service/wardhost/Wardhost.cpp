// Wardhost [SERVICE-NAME]: the service host. Loads every component registered under
// HKEY_LOCAL_MACHINE\Software\Halvern Software\Application Services with Preload = 1
// (its library from Path, its object from CLSID, created once and held), reports the
// service as running and serves until SIGTERM or SIGINT. One host runs per machine.
#include "platform/com/ClassRegistry.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Guid.h"
#include "platform/dynlib/Library.h"
#include "platform/registry/Registry.h"
#include "platform/service/ServiceControl.h"
#include "platform/threads/NamedLock.h"

#include <signal.h>

#include <cstdio>
#include <list>
#include <string>

namespace {

constexpr std::string_view kApplicationServices = "Software\\Halvern Software\\Application Services";

struct Component {
    kv::dynlib::Library library;
    kv::com::ComPtr<IUnknown> object;
};

// The preloaded singleton of one Application Services subkey, or false with a reason.
bool preload(const kv::registry::Key& services, const std::string& name, Component& out)
{
    kv::registry::Key key;
    std::uint32_t preload = 0;
    if (services.openSubKey(name, key) != 0 || key.getDword("Preload", preload) != 0 || preload != 1)
        return true;  // not ours to load
    std::string path, clsidText;
    key.getString("Path", path);
    key.getString("CLSID", clsidText);
    const auto clsid = kv::com::parseGuid(clsidText);
    if (!clsid || !out.library.load(path)) {
        std::fprintf(stderr, "Wardhost: %s: cannot load \"%s\" %s\n", name.c_str(), path.c_str(), out.library.error().c_str());
        return false;
    }
    auto get = out.library.symbol<LPFNGETCLASSOBJECT>("DllGetClassObject");
    kv::com::ComPtr<IClassFactory> factory;
    HRESULT hr = get ? get(*clsid, IID_IClassFactory, factory.putVoid()) : E_NOINTERFACE;
    if (SUCCEEDED(hr))
        hr = factory->CreateInstance(nullptr, IID_IUnknown, out.object.putVoid());
    if (FAILED(hr)) {
        std::fprintf(stderr, "Wardhost: %s: creation failed 0x%08X\n", name.c_str(), static_cast<unsigned>(hr));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string service = argc > 1 ? argv[1] : "Wardhost";
    // Before any thread starts, so that every thread leaves these signals to sigwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    kv::threads::NamedLock single("Wardhost " + service);
    if (!single.tryLock())
        return 2;  // another host serves already

    std::list<Component> components;
    kv::registry::Key services;
    bool ok = true;
    if (kv::registry::Key::open(kv::registry::Hive::LocalMachine, kApplicationServices, services) == 0) {
        for (const auto& name : services.subKeyNames()) {
            components.emplace_back();
            ok = preload(services, name, components.back()) && ok;
        }
    }
    if (!ok) {
        kv::service::reportStatus(service, kv::service::State::Stopped);
        return 1;
    }
    kv::service::reportStatus(service, kv::service::State::Running);
    int signal = 0;
    while (sigwait(&stopSignals, &signal) != 0) {
    }
    kv::service::reportStatus(service, kv::service::State::StopPending);
    for (auto& c : components)
        c.object = nullptr;  // released before its library goes
    components.clear();
    kv::service::reportStatus(service, kv::service::State::Stopped);
    return 0;
}
