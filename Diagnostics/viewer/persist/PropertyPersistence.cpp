/*
 * Answers the COM persistence calls by passing the real reading and writing to the derived
 * control's loadProperties and saveProperties. The storage overloads open or create one stream and
 * then call the stream overloads, so both forms share one path. No change flag is kept: a
 * successful load, a clearing save or InitNew serialises the control into clean_, and IsDirty
 * serialises it again and compares the bytes.
 */
#include "Diagnostics/viewer/persist/PropertyPersistence.h"

#include "platform/com/ComPtr.h"

namespace kv::viewer {

namespace {

constexpr const OLECHAR* kContents = u"Contents";

}  // namespace

HRESULT PropertyPersistence::GetClassID(CLSID* pClassID)
{
    if (!pClassID)
        return E_POINTER;
    *pClassID = persistedClass();
    return S_OK;
}

std::vector<std::uint8_t> PropertyPersistence::currentBytes()
{
    kv::com::ComPtr<IStream> memory;
    std::vector<std::uint8_t> bytes;
    if (SUCCEEDED(kv::com::createMemoryStream({}, memory.put())) && SUCCEEDED(saveProperties(memory.get())))
        kv::com::memoryStreamBytes(memory.get(), bytes);
    return bytes;
}

HRESULT PropertyPersistence::IsDirty()
{
    // Before the first load, InitNew or clearing save there is no snapshot to compare with, so the
    // control counts as dirty.
    return !everClean_ || currentBytes() != clean_ ? S_OK : S_FALSE;
}

HRESULT PropertyPersistence::Load(IStream* pStm)
{
    if (!pStm)
        return E_POINTER;
    const HRESULT hr = loadProperties(pStm);
    if (SUCCEEDED(hr)) {
        // Serialised afresh, not copied from pStm: an older stream may hold other bytes than a
        // save would write now.
        clean_ = currentBytes();
        everClean_ = true;
    }
    return hr;
}

HRESULT PropertyPersistence::Save(IStream* pStm, BOOL fClearDirty)
{
    if (!pStm)
        return E_POINTER;
    const HRESULT hr = saveProperties(pStm);
    if (SUCCEEDED(hr) && fClearDirty) {
        clean_ = currentBytes();
        everClean_ = true;
    }
    return hr;
}

HRESULT PropertyPersistence::GetSizeMax(ULARGE_INTEGER*)
{
    return E_NOTIMPL;
}

HRESULT PropertyPersistence::InitNew()
{
    clean_ = currentBytes();
    everClean_ = true;
    return S_OK;
}

HRESULT PropertyPersistence::InitNew(IStorage* pStg)
{
    if (!pStg)
        return E_POINTER;
    return InitNew();
}

HRESULT PropertyPersistence::Load(IStorage* pStg)
{
    if (!pStg)
        return E_POINTER;
    kv::com::ComPtr<IStream> stream;
    if (HRESULT hr = pStg->OpenStream(kContents, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.put());
        FAILED(hr))
        return hr;
    return Load(stream.get());
}

HRESULT PropertyPersistence::Save(IStorage* pStgSave, BOOL)
{
    if (!pStgSave)
        return E_POINTER;
    kv::com::ComPtr<IStream> stream;
    // STGM_CREATE replaces a stream left by an earlier save instead of failing on it.
    if (HRESULT hr = pStgSave->CreateStream(kContents, STGM_WRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0,
                                            stream.put());
        FAILED(hr))
        return hr;
    return Save(stream.get(), TRUE);
}

HRESULT PropertyPersistence::SaveCompleted(IStorage*)
{
    return S_OK;
}

HRESULT PropertyPersistence::HandsOffStorage()
{
    return S_OK;
}

}  // namespace kv::viewer
