// Creating objects by class identifier. A class is served by the library named in the
// default value of HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32; the library is loaded
// once per process and kept until CoFreeUnusedLibraries finds that its DllCanUnloadNow
// allows unloading. Only in-process servers exist. The standard font (CLSID_StdFont) is
// the runtime's own class: it is served without a registration.
#pragma once

#include "platform/com/ComTypes.h"
#include "platform/com/Guid.h"

#include <string>

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
inline constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
inline constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// Another computer to create the object on; there are none, so it must be null.
struct COSERVERINFO;

// The exports of an in-process server library.
using LPFNGETCLASSOBJECT = HRESULT (*)(REFCLSID rclsid, REFIID riid, void** ppv);
using LPFNCANUNLOADNOW = HRESULT (*)();

// REGDB_E_CLASSNOTREG when the class has no InprocServer32 (or the context excludes
// in-process servers), CO_E_DLLNOTFOUND when its library does not load, CO_E_ERRORINDLL
// when the library has no DllGetClassObject; otherwise the result of DllGetClassObject.
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO* pServerInfo, REFIID riid,
                         void** ppv);
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv);

// HKEY_CLASSES_ROOT\<ProgID>\CLSID; a version-independent ProgID without a CLSID of its
// own follows its CurVer. CO_E_CLASSSTRING when unknown or when the CLSID is malformed.
HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid);
// HKEY_CLASSES_ROOT\CLSID\{...}\ProgID, in a CoTaskMemAlloc string.
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID);

// Unloads every loaded server library whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

namespace kv::com {

// Why this thread's last class-object lookup failed (the loader's message for
// CO_E_DLLNOTFOUND and CO_E_ERRORINDLL); empty after a success.
std::string lastClassLoadError();

}  // namespace kv::com
