// Stand-ins for the General page's message sources: a log manager that lists adaptors
// (readable or not), and an adaptor class with reader settings whose dialog answers as
// told and whose description echoes the settings.
#pragma once

#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnosticLogApi.h"
#include "Diagnostics/viewer/document/tests/FakeSource.h"
#include "Diagnostics/viewer/pages/MessageSources.h"
#include "platform/com/ComObject.h"
#include "platform/com/Enumerators.h"

#include <map>
#include <string>
#include <vector>

namespace kv::diagnostics::viewer::testing {

// Reports the name, class id and readable flag it was made with; the other adaptor calls answer
// E_NOTIMPL.
class ListedAdaptor : public kv::com::ComObject<ListedAdaptor, Entry<IQVXDiagnosticAdaptor>,
                                                Entry<IDispatch, IQVXDiagnosticAdaptor>>,
                      public NoTypeInfo<IQVXDiagnosticAdaptor> {
public:
    ListedAdaptor(std::u16string name, std::u16string clsid, bool readable)
        : name_(std::move(name)), clsid_(std::move(clsid)), readable_(readable)
    {
    }
    HRESULT GetAdaptorInterface(IUnknown**) override { return E_NOTIMPL; }
    // The audience and severity outputs are left unwritten, so a caller must not read them. The
    // two strings are new allocations that the caller frees.
    HRESULT GetAdaptorSpecifics(QVXDiagAudience*, QVXDiagSeverity*, BSTR* clsid, BSTR* name,
                                VARIANT_BOOL* readable) override
    {
        *clsid = SysAllocStringLen(clsid_.data(), UINT(clsid_.size()));
        *name = SysAllocStringLen(name_.data(), UINT(name_.size()));
        *readable = readable_ ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT GetMsgCategoryEnableFlags(QVXDiagAudience, QVXDiagSeverity*) override { return E_NOTIMPL; }
    HRESULT SetMsgCategoryEnableFlags(QVXDiagAudience, QVXDiagSeverity) override { return E_NOTIMPL; }

private:
    std::u16string name_, clsid_;
    bool readable_;
};

// Implements only the adaptor listing of the log manager; creating, reading, saving and
// subscribing answer E_NOTIMPL.
class ListingManager : public kv::com::ComObject<ListingManager, Entry<IQVXDiagnosticLogMgrEx>,
                                                 Entry<IQVXDiagnosticLogMgr, IQVXDiagnosticLogMgrEx>>,
                       public NoTypeInfo<IQVXDiagnosticLogMgrEx> {
public:
    HRESULT CreateQVXDiagnosticLog(BSTR, BSTR, IQVXDiagnosticLog**) override { return E_NOTIMPL; }
    HRESULT ReleaseLogs() override { return E_NOTIMPL; }
    HRESULT ReadMessages(ULONG, BSTR, BSTR, IEnumUnknown**) override { return E_NOTIMPL; }
    HRESULT PersistMessages(ULONG, BSTR, BSTR, QVXDiagnosticFileFormat, BSTR) override { return E_NOTIMPL; }
    HRESULT CreateMessageSubscription(ULONG, BSTR, BSTR, LONG, LONG, IConnectionPointContainer**) override
    {
        return E_NOTIMPL;
    }
    HRESULT ReadLocalMessages(ULONG, BSTR, BSTR, IEnumUnknown**) override { return E_NOTIMPL; }
    // Accepts only a null machine name. The enumerator gets the adaptors in the order of the
    // vector and then one string item, so two adaptors give three items.
    HRESULT GetAdaptorInfo(BSTR machine, IEnumVARIANT** out) override
    {
        if (machine)
            return E_INVALIDARG;
        std::vector<Variant> items;
        for (const auto& adaptor : adaptors) {
            Variant item;
            item.vt = VT_DISPATCH;
            // The casts go through the adaptor interface to reach its IDispatch base. The variant
            // takes a raw pointer, so the AddRef supplies the reference that is released when the
            // variant is cleared.
            item.pdispVal = static_cast<IDispatch*>(static_cast<IQVXDiagnosticAdaptor*>(adaptor.get()));
            item.pdispVal->AddRef();
            items.push_back(std::move(item));
        }
        // An element that is not VT_DISPATCH, so the code that walks the list has to check the
        // type of each item before using its pointer. It is present even when no adaptors are set.
        Variant notAnAdaptor{std::u16string_view(u"TEST-1")};
        items.push_back(std::move(notAnAdaptor));
        return kv::com::createEnumerator<kv::com::VariantEnumerator>(std::move(items), out);
    }
    // Read anew at each GetAdaptorInfo call, so a test can change the list between calls.
    std::vector<ComPtr<ListedAdaptor>> adaptors;
};

// Plays the settings dialog without showing one: a test sets the answer and the next settings
// first, then reads from configured what was passed in.
class SettingsAdaptor : public kv::com::ComObject<SettingsAdaptor, Entry<IQVXDiagnosticsAdaptorReadConfig>>,
                        public IQVXDiagnosticsAdaptorReadConfig {
public:
    HRESULT ConfigureAdaptorSpecific(BSTR given, BSTR* chosen) override
    {
        // Recorded before the answer is looked at, so cancelled and failed calls are listed too.
        configured.emplace_back(Bstr(given).view());
        *chosen = answer == S_OK ? SysAllocStringLen(next.data(), UINT(next.size())) : nullptr;
        // Only an exact S_OK comes with a string; another success code such as S_FALSE leaves
        // chosen null.
        return answer;
    }
    HRESULT DescribeAdaptorSpecific(BSTR given, BSTR* description) override
    {
        const std::u16string text = u"Reads " + std::u16string(Bstr(given).view());
        *description = SysAllocStringLen(text.data(), UINT(text.size()));
        return S_OK;
    }
    HRESULT answer = S_OK;
    std::u16string next;
    std::vector<std::u16string> configured;
};

// Services over `manager`, with `settings` serving the classes it names.
inline SourceServices fakeSourceServices(ComPtr<ListingManager> manager,
                                         std::map<std::u16string, ComPtr<SettingsAdaptor>> settings)
{
    // Both functions capture their fakes by value, so the references they hold keep the fakes
    // alive as long as the services exist.
    SourceServices s;
    s.createLogManager = [manager](IQVXDiagnosticLogMgrEx** out) {
        // A null manager plays a log manager class that is not registered.
        if (!manager)
            return REGDB_E_CLASSNOTREG;
        *out = manager.get();
        // The caller gets a reference of its own, besides the captured one.
        manager->AddRef();
        return S_OK;
    };
    s.createReadConfig = [settings](std::u16string_view clsid, IQVXDiagnosticsAdaptorReadConfig** out) {
        // The class id is compared as plain text, so braces and letter case must match the map's
        // key exactly.
        const auto found = settings.find(std::u16string(clsid));
        if (found == settings.end())
            return E_NOINTERFACE;
        *out = found->second.get();
        (*out)->AddRef();
        return S_OK;
    };
    return s;
}

}  // namespace kv::diagnostics::viewer::testing
