/*
 * Finds COM classes through the registry and creates their objects. A CLSID leads to the library
 * path under InprocServer32, a process-wide cache loads that library, and its DllGetClassObject
 * supplies the factory that CoCreateInstance uses. Libraries stay loaded until
 * CoFreeUnusedLibraries finds them idle. ProgIDs are translated to and from CLSIDs by registry
 * lookups alone, without loading anything.
 */
#include "platform/com/ClassRegistry.h"

#include "platform/com/ClassFactory.h"
#include "platform/com/Memory.h"
#include "platform/com/StdFont.h"
#include "platform/dynlib/Library.h"
#include "platform/registry/Registry.h"
#include "platform/text/Utf.h"

#include <climits>
#include <map>
#include <memory>
#include <mutex>

namespace {

using kv::registry::Hive;
using kv::registry::Key;

// A version-independent ProgID names its current version, which names the class; a
// longer chain is a loop or a mistake.
constexpr int kMaxCurVerHops = 4;

// Kept per thread, so a caller reads the reason for its own failure. CoGetClassObject clears it on
// the way in, so an old text does not outlive the next attempt.
thread_local std::string loadError;

struct Server {
    kv::dynlib::Library library;
    LPFNGETCLASSOBJECT getClassObject = nullptr;
    LPFNCANUNLOADNOW canUnloadNow = nullptr;
    int callsInProgress = 0;  // a library is never unloaded under a running export
};

// The mutex guards the map and the call counts. Every successful acquire() needs one release(), or
// the library can never be unloaded.
class ServerCache {
public:
    // The server of `path`, loaded when needed, with a call counted on it; loadError
    // says why it failed.
    HRESULT acquire(const std::string& path, Server*& out)
    {
        // Held during loading too, so two threads asking for the same path cannot both load it.
        std::lock_guard lock(mutex_);
        auto found = servers_.find(path);
        if (found == servers_.end()) {
            auto server = std::make_unique<Server>();
            // A failed load is not cached; the next request for the path tries again.
            if (!server->library.load(path)) {
                loadError = server->library.error();
                return CO_E_DLLNOTFOUND;
            }
            server->getClassObject = server->library.symbol<LPFNGETCLASSOBJECT>("DllGetClassObject");
            if (!server->getClassObject) {
                loadError = server->library.error();
                return CO_E_ERRORINDLL;
            }
            // Without DllCanUnloadNow a library stays loaded for good.
            server->canUnloadNow = server->library.symbol<LPFNCANUNLOADNOW>("DllCanUnloadNow");
            found = servers_.emplace(path, std::move(server)).first;
        }
        ++found->second->callsInProgress;
        // The map owns servers through unique_ptr, so this pointer survives other insertions and
        // stays valid until the counted call is released.
        out = found->second.get();
        return S_OK;
    }

    void release(Server* server)
    {
        std::lock_guard lock(mutex_);
        --server->callsInProgress;
    }

    void freeUnused()
    {
        std::lock_guard lock(mutex_);
        for (auto it = servers_.begin(); it != servers_.end();) {
            const Server& s = *it->second;
            // The count is tested first: a class object call in progress may not have created an
            // object yet, and the library could still answer S_OK.
            if (s.callsInProgress == 0 && s.canUnloadNow && s.canUnloadNow() == S_OK)
                it = servers_.erase(it);
            else
                ++it;
        }
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<Server>> servers_;
};

ServerCache& cache()
{
    static auto* instance = new ServerCache;  // outlives every static destructor that may release objects
    return *instance;
}

// The default value of HKEY_CLASSES_ROOT\<path>, refused when longer than `limit`.
bool readDefault(const std::string& path, std::size_t limit, std::string& out)
{
    Key key;
    if (Key::open(Hive::ClassesRoot, path, key) != kv::registry::ERROR_SUCCESS)
        return false;
    // An empty default value counts as missing, so callers move on to their fallback.
    return key.getString("", out) == kv::registry::ERROR_SUCCESS && !out.empty() && out.size() <= limit;
}

std::string classKeyPath(REFCLSID clsid)
{
    return "CLSID\\" + kv::com::toRegistryForm(clsid);
}

}  // namespace

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO* pServerInfo, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    loadError.clear();
    if (pServerInfo)
        return E_INVALIDARG;
    if (!(dwClsContext & CLSCTX_INPROC_SERVER))
        return REGDB_E_CLASSNOTREG;
    std::string path;
    // The registry comes first: a registered path for StdFont's CLSID takes precedence over the
    // built-in class.
    if (!readDefault(classKeyPath(rclsid) + "\\InprocServer32", PATH_MAX, path)) {
        // The automation library's own classes are served without a registration.
        static constexpr kv::com::CreatableClass kBuiltIn[] = {kv::com::creatable<kv::com::StdFont>(CLSID_StdFont)};
        const HRESULT hr = kv::com::getClassObject(kBuiltIn, rclsid, riid, ppv);
        // The factory table's "not in the table" becomes the code callers expect for an
        // unregistered class; other results pass through.
        return hr == CLASS_E_CLASSNOTAVAILABLE ? REGDB_E_CLASSNOTREG : hr;
    }

    Server* server = nullptr;
    if (HRESULT hr = cache().acquire(path, server); FAILED(hr))
        return hr;
    // Called without the cache's mutex, so the library may itself ask for class objects without a
    // deadlock. The counted call keeps it loaded meanwhile.
    const HRESULT hr = server->getClassObject(rclsid, riid, ppv);
    cache().release(server);
    return hr;
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    // Released whether or not creation succeeded; the new object does not depend on this
    // reference.
    factory->Release();
    return hr;
}

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid)
{
    if (!lpszProgID || !lpclsid)
        return E_INVALIDARG;
    std::u16string_view wide(lpszProgID);
    // A ProgID is one key name: no path into other keys.
    if (wide.empty() || wide.size() > kv::registry::kMaxKeyNameLength || wide.find(u'\\') != wide.npos)
        return CO_E_CLASSSTRING;
    std::string progId = kv::text::utf16ToUtf8(wide);
    // Hops 0 to 4 look up at most five names: the given ProgID and four reached through CurVer.
    for (int hop = 0; hop <= kMaxCurVerHops; ++hop) {
        std::string text;
        // A CLSID value that is present but malformed ends the search with an error. CurVer is
        // followed when the value is missing, empty or too long.
        if (readDefault(progId + "\\CLSID", kGuidStringLength, text)) {
            const auto clsid = kv::com::parseGuid(text);
            if (!clsid)
                return CO_E_CLASSSTRING;
            *lpclsid = *clsid;
            return S_OK;
        }
        std::string next;
        // The next name comes from the registry and must meet the same rule as the caller's: no
        // backslash.
        if (!readDefault(progId + "\\CurVer", kv::registry::kMaxKeyNameLength, next) ||
            next.find('\\') != std::string::npos)
            return CO_E_CLASSSTRING;
        progId = std::move(next);
    }
    return CO_E_CLASSSTRING;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID)
{
    if (!lplpszProgID)
        return E_INVALIDARG;
    *lplpszProgID = nullptr;
    std::string progId;
    if (!readDefault(classKeyPath(clsid) + "\\ProgID", kv::registry::kMaxKeyNameLength, progId))
        return REGDB_E_CLASSNOTREG;
    const std::u16string wide = kv::text::utf8ToUtf16(progId);
    *lplpszProgID = kv::com::taskMemString(wide);
    if (!*lplpszProgID)
        return E_OUTOFMEMORY;
    return S_OK;
}

void CoFreeUnusedLibraries()
{
    cache().freeUnused();
}

namespace kv::com {

std::string lastClassLoadError()
{
    return loadError;
}

}  // namespace kv::com
