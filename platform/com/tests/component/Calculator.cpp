// A component library with one creatable class, registered and created the way every
// component of the system is.
#include "platform/com/tests/component/Calculator.h"

#include "platform/com/LibraryExports.h"
#include "platform/com/Persist.h"

namespace {

using kv::com::Entry;

// Keeps a running total; persists it as 4 bytes little-endian.
class Calculator : public kv::com::ComObject<Calculator, Entry<ICalculator>, Entry<IPersist, IPersistStream>,
                                             Entry<IPersistStream>>,
                   public ICalculator,
                   public IPersistStream {
public:
    HRESULT Add(LONG value, LONG* total) override
    {
        // Checked before adding, so a call refused for a null pointer leaves the running total as
        // it was.
        if (!total)
            return E_POINTER;
        total_ += value;
        *total = total_;
        return S_OK;
    }

    HRESULT GetClassID(CLSID* pClassID) override
    {
        if (!pClassID)
            return E_POINTER;
        *pClassID = CLSID_Calculator;
        return S_OK;
    }
    HRESULT IsDirty() override { return S_FALSE; }
    HRESULT Load(IStream* pStm) override
    {
        std::uint8_t bytes[4];
        ULONG read = 0;
        if (HRESULT hr = pStm->Read(bytes, sizeof bytes, &read); FAILED(hr))
            return hr;
        // A read can succeed with fewer bytes at the end of the stream. total_ is assigned only
        // once all four have arrived, so a failed Load keeps the old total.
        if (read != sizeof bytes)
            return STG_E_READFAULT;
        // The top byte is widened to unsigned before its shift so it cannot overflow a signed int.
        // Bytes 2C 01 00 00 give 300; FE FF FF FF give -2.
        total_ = static_cast<LONG>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (std::uint32_t{bytes[3]} << 24));
        return S_OK;
    }
    HRESULT Save(IStream* pStm, BOOL) override
    {
        // Unsigned shifts make the byte order independent of the machine: 300 is written as 2C 01
        // 00 00.
        const auto v = static_cast<std::uint32_t>(total_);
        const std::uint8_t bytes[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
        return pStm->Write(bytes, sizeof bytes, nullptr);
    }
    HRESULT GetSizeMax(ULARGE_INTEGER* pcbSize) override
    {
        if (!pcbSize)
            return E_POINTER;
        // Must equal the number of bytes Save() writes.
        pcbSize->QuadPart = 4;
        return S_OK;
    }

private:
    LONG total_ = 0;
};

// The CLSID here has to match the one in script() and GetClassID(), so that the class which is
// registered, created and stored is one and the same.
constexpr kv::com::CreatableClass kClasses[] = {
    kv::com::creatable<Calculator>(CLSID_Calculator),
};

kv::com::RegistrationScript script()
{
    kv::com::ClassRegistration c;
    c.clsid = CLSID_Calculator;
    c.description = "KvTest Calculator";
    c.progId = "KvTest.Calculator.1";
    c.versionIndependentProgId = "KvTest.Calculator";
    c.threadingModel = "Both";
    c.classSubKeys = {
        kv::com::RegistryEntry("Programmable"),
        kv::com::RegistryEntry("ToolboxBitmap32", "%MODULE%, 102"),
        kv::com::RegistryEntry("MiscStatus", "0").subKey(kv::com::RegistryEntry("1", "131473")),
        kv::com::RegistryEntry("Version", "1.0"),
    };
    return kv::com::classScript({c});
}

}  // namespace

KV_COM_LIBRARY_EXPORTS(kClasses, script)
