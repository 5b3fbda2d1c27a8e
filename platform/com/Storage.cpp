/*
 * Holds a flat set of named streams in a map, each a memory stream. Names are checked first, then
 * folded to upper case to form the map key. The map owns a reference to each stream; creating
 * hands out that same stream, while opening hands out a clone with its own position. One mutex
 * guards the map and the class id, and it is held while streams are cloned.
 */
#include "platform/com/Storage.h"

#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Memory.h"

#include <map>
#include <mutex>
#include <string>

namespace kv::com {

namespace {

constexpr DWORD kStreamNameLimit = 31;  // characters, as in a compound file

// Folds a to z alone: "Data" and "DATA" meet in one key, while accented letters keep their case.
// The name must be non-null, so checkName has to run first.
std::u16string foldCase(const OLECHAR* name)
{
    std::u16string folded;
    for (; *name; ++name)
        folded.push_back(*name >= u'a' && *name <= u'z' ? char16_t(*name - u'a' + u'A') : *name);
    return folded;
}

class MemoryStorage : public ComObject<MemoryStorage, Entry<IStorage>>, public IStorage {
public:
    HRESULT CreateStream(const OLECHAR* pwcsName, DWORD grfMode, DWORD, DWORD, IStream** ppstm) override
    {
        if (!ppstm)
            return STG_E_INVALIDPOINTER;
        *ppstm = nullptr;
        if (HRESULT hr = checkName(pwcsName); FAILED(hr))
            return hr;
        if ((grfMode & 3) == STGM_READ)
            return STG_E_INVALIDFUNCTION;
        std::lock_guard lock(mutex_);
        const std::u16string key = foldCase(pwcsName);
        // Without STGM_CREATE an existing name is refused before anything is built.
        if (streams_.count(key) && !(grfMode & STGM_CREATE))
            return STG_E_FILEALREADYEXISTS;
        ComPtr<IStream> stream;
        if (HRESULT hr = createMemoryStream({}, stream.put()); FAILED(hr))
            return hr;
        // Replaces the entry under an existing name. Streams opened on the old one keep its bytes
        // through their own references.
        streams_[key] = stream;
        *ppstm = stream.detach();
        return S_OK;
    }

    HRESULT OpenStream(const OLECHAR* pwcsName, void*, DWORD, DWORD, IStream** ppstm) override
    {
        if (!ppstm)
            return STG_E_INVALIDPOINTER;
        *ppstm = nullptr;
        if (HRESULT hr = checkName(pwcsName); FAILED(hr))
            return hr;
        std::lock_guard lock(mutex_);
        const auto found = streams_.find(foldCase(pwcsName));
        if (found == streams_.end())
            return STG_E_FILENOTFOUND;
        // A clone shares the bytes and moves on its own.
        ComPtr<IStream> stream;
        if (HRESULT hr = found->second->Clone(stream.put()); FAILED(hr))
            return hr;
        // The clone starts where the stored stream stands, and its creator may have moved that, so
        // it is rewound.
        LARGE_INTEGER start{};
        stream->Seek(start, STREAM_SEEK_SET, nullptr);
        *ppstm = stream.detach();
        return S_OK;
    }

    HRESULT DestroyElement(const OLECHAR* pwcsName) override
    {
        if (HRESULT hr = checkName(pwcsName); FAILED(hr))
            return hr;
        std::lock_guard lock(mutex_);
        // Drops the map's reference; streams already handed out go on working.
        return streams_.erase(foldCase(pwcsName)) ? S_OK : STG_E_FILENOTFOUND;
    }

    // Changes act on the streams at once, so there is nothing to commit or revert.
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }

    HRESULT SetClass(REFCLSID clsid) override
    {
        std::lock_guard lock(mutex_);
        clsid_ = clsid;
        return S_OK;
    }

    HRESULT Stat(STATSTG* pstatstg, DWORD) override
    {
        if (!pstatstg)
            return STG_E_INVALIDPOINTER;
        std::lock_guard lock(mutex_);
        *pstatstg = STATSTG{};
        pstatstg->type = STGTY_STORAGE;
        pstatstg->grfMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
        pstatstg->clsid = clsid_;
        return S_OK;
    }

private:
    static HRESULT checkName(const OLECHAR* name)
    {
        if (!name)
            return STG_E_INVALIDPOINTER;
        DWORD length = 0;
        // Stops at the 32nd character, so an overlong name isn't read to its end. Empty names are
        // refused as well.
        while (name[length])
            if (++length > kStreamNameLimit)
                return STG_E_INVALIDPARAMETER;
        return length ? S_OK : STG_E_INVALIDPARAMETER;
    }

    std::mutex mutex_;
    std::map<std::u16string, ComPtr<IStream>> streams_;
    CLSID clsid_{};
};

}  // namespace

HRESULT createMemoryStorage(IStorage** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    ComPtr<MemoryStorage> storage;
    if (HRESULT hr = tryMake(storage); FAILED(hr))
        return hr;
    *out = storage.detach();
    return S_OK;
}

}  // namespace kv::com
