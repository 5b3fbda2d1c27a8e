// An adaptor description as the log manager hands it out, held in memory: what it
// supports, its routing, and the routing changes it was asked for (a change can be made
// to fail). Its adaptor key, when asked for, is written under the diagnostics key.
#pragma once

#include "Diagnostics/Src/QVXDiagnosticTaps/DiagnosticsKeyNames.h"
#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnosticLogApi.h"
#include "platform/com/ComObject.h"
#include "platform/registry/Registry.h"

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv::diagnostics::config::testing {

class FakeAdaptor : public kv::com::ComObject<FakeAdaptor, kv::com::Entry<IQVXDiagnosticAdaptor>,
                                              kv::com::Entry<IDispatch, IQVXDiagnosticAdaptor>>,
                    public kv::com::DispatchImpl<FakeAdaptor, IQVXDiagnosticAdaptor> {
public:
    static const kv::com::DispatchTable& dispatchTable()
    {
        static const kv::com::DispatchTable table;
        return table;
    }

    std::u16string name;
    std::u16string clsid;
    std::uint32_t audiences = 14;  // Dev, Eng, Op, as the system's adaptors
    std::uint32_t severities = 15;
    std::array<std::uint32_t, 4> routed{};
    HRESULT setResult = S_OK;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sets;  // audience, severities
    kv::com::ComPtr<IUnknown> adaptorObject;

    HRESULT GetAdaptorInterface(IUnknown** ppUnk) override
    {
        *ppUnk = adaptorObject.get();
        if (*ppUnk)
            (*ppUnk)->AddRef();
        return S_OK;
    }
    HRESULT GetAdaptorSpecifics(QVXDiagAudience* a, QVXDiagSeverity* s, BSTR* c, BSTR* n, VARIANT_BOOL* r) override
    {
        *a = static_cast<QVXDiagAudience>(audiences);
        *s = static_cast<QVXDiagSeverity>(severities);
        *c = SysAllocStringLen(clsid.data(), UINT(clsid.size()));
        *n = SysAllocStringLen(name.data(), UINT(name.size()));
        *r = VARIANT_FALSE;
        return S_OK;
    }
    HRESULT GetMsgCategoryEnableFlags(QVXDiagAudience a, QVXDiagSeverity* s) override
    {
        *s = static_cast<QVXDiagSeverity>(routed[index(a)]);
        return S_OK;
    }
    HRESULT SetMsgCategoryEnableFlags(QVXDiagAudience a, QVXDiagSeverity s) override
    {
        sets.emplace_back(std::uint32_t(a), std::uint32_t(s));
        if (FAILED(setResult))
            return setResult;
        routed[index(a)] = std::uint32_t(s);
        return S_OK;
    }

private:
    static std::size_t index(QVXDiagAudience a) { return a == 1 ? 0 : a == 2 ? 1 : a == 4 ? 2 : 3; }
};

// An adaptor key "keyName" with the class id text and, when given, AllowCE.
inline kv::registry::Key adaptorKey(const std::string& keyName, std::u16string_view clsid,
                                    std::optional<std::uint32_t> allowCe = std::nullopt)
{
    kv::registry::Key key;
    kv::registry::Key::create(kv::registry::Hive::LocalMachine,
                              std::string(kDiagnosticsKey) + "\\" + std::string(kAdaptorsSubKey) + "\\" + keyName, key);
    key.setString("CLSID", clsid);
    if (allowCe)
        key.setDword("AllowCE", *allowCe);
    return key;
}

inline kv::com::ComPtr<FakeAdaptor> fakeAdaptor(std::u16string name, std::u16string clsid,
                                                std::array<std::uint32_t, 4> routed = {}, std::uint32_t audiences = 14)
{
    auto a = kv::com::make<FakeAdaptor>();
    a->name = std::move(name);
    a->clsid = std::move(clsid);
    a->routed = routed;
    a->audiences = audiences;
    return a;
}

}  // namespace kv::diagnostics::config::testing
