// Structured storage, as far as objects that keep their data in a named stream of a
// storage need it (IPersistStorage): a storage of named streams, held in memory.
// Element names compare without case, as in a compound file.
#pragma once

#include "platform/com/Stream.h"

struct IStorage : IUnknown {
    KV_INTERFACE_IID("0000000B-0000-0000-C000-000000000046");
    // grfMode: STGM_READWRITE or STGM_WRITE with STGM_SHARE_EXCLUSIVE; with STGM_CREATE an
    // existing stream of that name is emptied, without it STG_E_FILEALREADYEXISTS.
    virtual HRESULT CreateStream(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved1, DWORD reserved2,
                                 IStream** ppstm) = 0;
    // The stream positioned at 0; STG_E_FILENOTFOUND when there is none of that name.
    virtual HRESULT OpenStream(const OLECHAR* pwcsName, void* reserved1, DWORD grfMode, DWORD reserved2,
                               IStream** ppstm) = 0;
    virtual HRESULT DestroyElement(const OLECHAR* pwcsName) = 0;
    virtual HRESULT Commit(DWORD grfCommitFlags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT SetClass(REFCLSID clsid) = 0;
    virtual HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;

protected:
    ~IStorage() = default;
};
inline constexpr const IID& IID_IStorage = IStorage::kIid;

namespace kv::com {

// A new, empty storage in memory (as StgCreateDocfile with a null name gives). Its
// streams are memory streams (memoryStreamBytes reads them); changes are direct.
HRESULT createMemoryStorage(IStorage** out);

}  // namespace kv::com
