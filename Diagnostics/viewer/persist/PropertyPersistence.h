// IPersistStreamInit and IPersistStorage of a control whose saved properties are one
// stream: the storage form keeps that stream as the storage's stream "Contents". The
// control supplies its class and the stream's writing and reading.
#pragma once

#include "platform/com/Persist.h"

#include <cstdint>
#include <vector>

namespace kv::viewer {

class PropertyPersistence : public IPersistStreamInit, public IPersistStorage {
public:
    // IPersist
    HRESULT GetClassID(CLSID* pClassID) override;

    // Both: S_OK when a save would now write other bytes than the last save that cleared
    // the flag, the last load or InitNew; S_FALSE when not.
    HRESULT IsDirty() override;

    // IPersistStreamInit
    HRESULT Load(IStream* pStm) override;
    HRESULT Save(IStream* pStm, BOOL fClearDirty) override;
    HRESULT GetSizeMax(ULARGE_INTEGER* pcbSize) override;  // E_NOTIMPL
    HRESULT InitNew() override;

    // IPersistStorage
    HRESULT InitNew(IStorage* pStg) override;
    HRESULT Load(IStorage* pStg) override;
    HRESULT Save(IStorage* pStgSave, BOOL fSameAsLoad) override;
    HRESULT SaveCompleted(IStorage* pStgNew) override;
    HRESULT HandsOffStorage() override;

protected:
    ~PropertyPersistence() = default;

    virtual CLSID persistedClass() const = 0;
    virtual HRESULT saveProperties(IStream* stream) = 0;
    virtual HRESULT loadProperties(IStream* stream) = 0;

private:
    // The bytes a save writes now; empty when the save fails.
    std::vector<std::uint8_t> currentBytes();

    std::vector<std::uint8_t> clean_;
    bool everClean_ = false;
};

}  // namespace kv::viewer
