/*
 * Saves and loads COM objects in a stream as a 16-byte class id followed by the object's own data.
 * OleSaveToStream writes the id and then lets the object save itself; loadObject reads the id,
 * creates that class and has the new object load the rest. Both public loaders use loadObject and
 * differ only in whether a list limits the classes.
 */
#include "platform/com/Persist.h"

#include "platform/com/ClassRegistry.h"
#include "platform/com/ComPtr.h"

#include <algorithm>
#include <optional>

namespace {

constexpr ULONG kClassBytes = 16;

// A null `allowed` admits every class (the trusted form).
HRESULT loadObject(IStream* stream, std::optional<std::span<const CLSID>> allowed, REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    CLSID clsid{};
    if (HRESULT hr = ReadClassStm(stream, &clsid); FAILED(hr))
        return hr;
    // A null id is what OleSaveToStream writes for a null object, so it reads back as S_FALSE with
    // a null result.
    if (clsid == CLSID_NULL)
        return S_FALSE;
    // The list is checked before CoCreateInstance, so no code of an unlisted class runs from here.
    // An empty list admits no class, unlike a missing one.
    if (allowed && std::find(allowed->begin(), allowed->end(), clsid) == allowed->end())
        return E_ACCESSDENIED;
    kv::com::ComPtr<IPersistStream> persist;
    if (HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPersistStream, persist.putVoid());
        FAILED(hr))
        return hr;
    if (HRESULT hr = persist->Load(stream); FAILED(hr))
        return hr;
    // The requested interface is queried only after Load succeeded, so a half-loaded object never
    // reaches the caller.
    return persist.queryInterface(iid, object);
}

}  // namespace

HRESULT WriteClassStm(IStream* pStm, REFCLSID rclsid)
{
    if (!pStm)
        return E_INVALIDARG;
    std::uint8_t bytes[kClassBytes];
    // The integer fields go out low byte first on any host: a Data1 of 0x1CF2B120 is written as 20
    // B1 F2 1C. ReadClassStm must mirror this layout.
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<std::uint8_t>(rclsid.Data1 >> (8 * i));
    for (int i = 0; i < 2; ++i) {
        bytes[4 + i] = static_cast<std::uint8_t>(rclsid.Data2 >> (8 * i));
        bytes[6 + i] = static_cast<std::uint8_t>(rclsid.Data3 >> (8 * i));
    }
    std::copy(rclsid.Data4, rclsid.Data4 + 8, bytes + 8);
    ULONG written = 0;
    const HRESULT hr = pStm->Write(bytes, kClassBytes, &written);
    if (FAILED(hr))
        return hr;
    return written == kClassBytes ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT ReadClassStm(IStream* pStm, CLSID* pclsid)
{
    if (!pStm || !pclsid)
        return E_INVALIDARG;
    std::uint8_t bytes[kClassBytes];
    ULONG read = 0;
    const HRESULT hr = pStm->Read(bytes, kClassBytes, &read);
    if (FAILED(hr))
        return hr;
    // A short read can succeed as a call, so the count is checked as well; *pclsid is set only
    // from a full 16 bytes.
    if (read != kClassBytes)
        return STG_E_READFAULT;
    CLSID clsid{};
    for (int i = 0; i < 4; ++i)
        clsid.Data1 |= std::uint32_t{bytes[i]} << (8 * i);
    clsid.Data2 = static_cast<std::uint16_t>(bytes[4] | (bytes[5] << 8));
    clsid.Data3 = static_cast<std::uint16_t>(bytes[6] | (bytes[7] << 8));
    std::copy(bytes + 8, bytes + kClassBytes, clsid.Data4);
    *pclsid = clsid;
    return S_OK;
}

HRESULT OleSaveToStream(IPersistStream* pPStm, IStream* pStm)
{
    if (!pStm)
        return E_INVALIDARG;
    if (!pPStm)
        return WriteClassStm(pStm, CLSID_NULL);
    CLSID clsid{};
    if (HRESULT hr = pPStm->GetClassID(&clsid); FAILED(hr))
        return hr;
    if (HRESULT hr = WriteClassStm(pStm, clsid); FAILED(hr))
        return hr;
    // TRUE tells the object to clear its dirty flag once saved.
    return pPStm->Save(pStm, TRUE);
}

HRESULT OleLoadFromStream(IStream* pStm, REFIID iidInterface, void** ppvObj)
{
    return loadObject(pStm, std::nullopt, iidInterface, ppvObj);
}

namespace kv::com {

HRESULT loadObjectFromStream(IStream* stream, std::span<const CLSID> allowed, REFIID iid, void** object)
{
    return loadObject(stream, allowed, iid, object);
}

}  // namespace kv::com
