/*
 * Supplies two COM adaptors, built from one template, that answer as the registry tells them, so
 * that a test can make an adaptor fail, decline or stall and afterwards see what reached it. The
 * constructor reads the class's key once, so settings must be in place before the object is
 * created. LogItem then waits at the gate, appends a line to the record file and returns the
 * configured result. The exports at the end offer both classes and their registration to COM.
 */
#include "Diagnostics/mux/tests/TestAdaptor.h"

#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnosticTaps.h"
#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnostics.h"
#include "platform/com/LibraryExports.h"
#include "platform/registry/Registry.h"
#include "platform/text/Utf.h"
#include "platform/threads/NamedLock.h"

#include <cstdio>
#include <memory>
#include <mutex>

namespace {

using kv::com::ComPtr;

// Converts a field of whatever type to text, so a severity of 4 gives "4". A field that cannot be
// read or converted gives an empty column, not an error.
std::string text(IQVXDiagnosticLogItem* item, std::u16string_view name)
{
    kv::com::Bstr field(name);
    kv::com::Variant value, converted;
    if (FAILED(item->GetParam(field.get(), &value)) || FAILED(VariantChangeType(&converted, &value, 0, VT_BSTR)))
        return {};
    return kv::text::utf16ToUtf8(std::u16string_view(converted.bstrVal, SysStringLen(converted.bstrVal)));
}

template <const CLSID& Clsid>
class TestAdaptor : public kv::com::ComObject<TestAdaptor<Clsid>, kv::com::Entry<IQVXDiagnosticAdaptorIn>>,
                    public IQVXDiagnosticAdaptorIn {
public:
    TestAdaptor()
    {
        const std::string path = std::string(kTestAdaptorKey) + "\\" + kv::com::toRegistryForm(Clsid);
        kv::registry::Key key;
        // Without a key the adaptor accepts everything: both results stay S_OK, and there is
        // neither a record file nor a gate.
        if (kv::registry::Key::open(kv::registry::Hive::LocalMachine, path, key) != 0)
            return;
        key.getDword("StartResult", startResult_);
        key.getDword("LogItemResult", logItemResult_);
        std::string file, gate;
        // Opened for appending, so that a new instance keeps the lines of earlier ones.
        if (key.getString("RecordFile", file) == 0 && !file.empty())
            record_.reset(std::fopen(file.c_str(), "a"));
        if (key.getString("Gate", gate) == 0 && !gate.empty())
            gate_ = std::make_unique<kv::threads::NamedLock>(gate);
    }

    HRESULT LogItem(IUnknown* pItem) override
    {
        ComPtr<IQVXDiagnosticLogItemEx> item;
        if (!pItem || FAILED(pItem->QueryInterface(IQVXDiagnosticLogItemEx::kIid, item.putVoid())))
            return E_INVALIDARG;
        // Held through the gate and the writing: calls on one instance pass one at a time and
        // their lines cannot mix.
        std::lock_guard lock(mutex_);
        if (gate_) {
            gate_->lock();
            gate_->unlock();
        }
        if (record_) {
            // Walks down the chain: top, middle and bottom give 2. The item itself is not counted.
            int children = 0;
            ComPtr<IUnknown> next;
            item->GetChild(next.put());
            while (next) {
                ++children;
                ComPtr<IQVXDiagnosticLogItemEx> child;
                next.as(child);
                // Cleared before the next lookup, so that an object without the item interface, or
                // one with no child, ends the loop.
                next = nullptr;
                if (child)
                    child->GetChild(next.put());
            }
            std::fprintf(record_.get(), "%s\t%s\t%s\t%s\t%s\t%d\n", text(item.get(), u"msgtext").c_str(),
                         text(item.get(), u"severity").c_str(), text(item.get(), u"audience").c_str(),
                         text(item.get(), u"username").c_str(), text(item.get(), u"userdescription").c_str(), children);
            // Flushed before returning, so that a test that has its answer finds the line in the
            // file.
            std::fflush(record_.get());
        }
        return static_cast<HRESULT>(logItemResult_);
    }
    HRESULT Start() override { return static_cast<HRESULT>(startResult_); }
    HRESULT GetSupportedAudiences(LONG* plSupported, LONG* plDefault) override
    {
        *plSupported = 15, *plDefault = 15;
        return S_OK;
    }
    HRESULT GetSupportedSeverities(LONG* plSupported, LONG* plDefault) override
    {
        *plSupported = 15, *plDefault = 15;
        return S_OK;
    }
    HRESULT GetAdaptorName(BSTR* pbstrName) override
    {
        if (!pbstrName)
            return E_INVALIDARG;
        *pbstrName = SysAllocString(kv::text::utf8ToUtf16("Test adaptor " + kv::com::toRegistryForm(Clsid)).c_str());
        return S_OK;
    }

private:
    struct Close {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::mutex mutex_;
    std::uint32_t startResult_ = S_OK;
    std::uint32_t logItemResult_ = S_OK;
    std::unique_ptr<std::FILE, Close> record_;
    std::unique_ptr<kv::threads::NamedLock> gate_;
};

constexpr kv::com::CreatableClass kClasses[] = {
    kv::com::creatable<TestAdaptor<CLSID_TestAdaptorA>>(CLSID_TestAdaptorA),
    kv::com::creatable<TestAdaptor<CLSID_TestAdaptorB>>(CLSID_TestAdaptorB),
};

kv::com::RegistrationScript script()
{
    return kv::com::classScript({{CLSID_TestAdaptorA, "Test adaptor A", "", "", "Both", {}},
                                 {CLSID_TestAdaptorB, "Test adaptor B", "", "", "Both", {}}});
}

}  // namespace

KV_COM_LIBRARY_EXPORTS(kClasses, script)
