// Objects that save themselves into a stream, and the standard form of a persisted
// object in a stream: its class identifier (16 bytes) followed by the object's own data.
#pragma once

#include "platform/com/Storage.h"
#include "platform/com/Stream.h"

#include <span>

struct IPersist : IUnknown {
    KV_INTERFACE_IID("0000010C-0000-0000-C000-000000000046");
    virtual HRESULT GetClassID(CLSID* pClassID) = 0;

protected:
    ~IPersist() = default;
};
inline constexpr const IID& IID_IPersist = IPersist::kIid;

struct IPersistStream : IPersist {
    KV_INTERFACE_IID("00000109-0000-0000-C000-000000000046");
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(IStream* pStm) = 0;
    virtual HRESULT Save(IStream* pStm, BOOL fClearDirty) = 0;
    virtual HRESULT GetSizeMax(ULARGE_INTEGER* pcbSize) = 0;

protected:
    ~IPersistStream() = default;
};
inline constexpr const IID& IID_IPersistStream = IPersistStream::kIid;

struct IPersistStreamInit : IPersist {
    KV_INTERFACE_IID("7FD52380-4E07-101B-AE2D-08002B2EC713");
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(IStream* pStm) = 0;
    virtual HRESULT Save(IStream* pStm, BOOL fClearDirty) = 0;
    virtual HRESULT GetSizeMax(ULARGE_INTEGER* pcbSize) = 0;
    virtual HRESULT InitNew() = 0;

protected:
    ~IPersistStreamInit() = default;
};
inline constexpr const IID& IID_IPersistStreamInit = IPersistStreamInit::kIid;

// An object that keeps its data in a storage it is given.
struct IPersistStorage : IPersist {
    KV_INTERFACE_IID("0000010A-0000-0000-C000-000000000046");
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT InitNew(IStorage* pStg) = 0;
    virtual HRESULT Load(IStorage* pStg) = 0;
    virtual HRESULT Save(IStorage* pStgSave, BOOL fSameAsLoad) = 0;
    virtual HRESULT SaveCompleted(IStorage* pStgNew) = 0;
    virtual HRESULT HandsOffStorage() = 0;

protected:
    ~IPersistStorage() = default;
};
inline constexpr const IID& IID_IPersistStorage = IPersistStorage::kIid;

// The 16 bytes of a class identifier in the byte order of Windows (Data1, Data2 and
// Data3 little-endian, then Data4). A short stream gives STG_E_READFAULT.
HRESULT WriteClassStm(IStream* pStm, REFCLSID rclsid);
HRESULT ReadClassStm(IStream* pStm, CLSID* pclsid);

// Writes the object's class identifier and then its data (IPersistStream::Save with
// the dirty flag cleared). A null object is written as the null class identifier.
HRESULT OleSaveToStream(IPersistStream* pPStm, IStream* pStm);

// Creates an object of the class named in the stream and loads it (IPersistStream::Load);
// the null class identifier gives S_FALSE and a null object. ONLY for streams this
// process wrote itself: a stream from outside would choose which class is created.
// Streams from outside use kv::com::loadObjectFromStream.
HRESULT OleLoadFromStream(IStream* pStm, REFIID iidInterface, void** ppvObj);

namespace kv::com {

// OleLoadFromStream for streams from outside: only a class in `allowed` is created;
// any other class gives E_ACCESSDENIED (its data stay unread in the stream).
HRESULT loadObjectFromStream(IStream* stream, std::span<const CLSID> allowed, REFIID iid, void** object);

}  // namespace kv::com
