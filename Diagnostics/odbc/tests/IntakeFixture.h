// Test helpers of the intake: log items whose every field the test sets (or leaves out),
// the settings file, and the records of the buffer files in the order written.
#pragma once

#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnostics.h"
#include "Diagnostics/odbc/ActivityRecord.h"
#include "Diagnostics/odbc/ExportControl.h"
#include "Diagnostics/odbc/LgeSchema.h"
#include "Diagnostics/odbc/Settings.h"
#include "platform/com/ComObject.h"
#include "platform/com/ErrorInfo.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kv::odbc::testing {

// An item with the given fields; a field not set is one that GetParam does not find.
class FakeItem : public kv::com::ComObject<FakeItem, kv::com::Entry<IQVXDiagnosticLogItemEx>,
                                           kv::com::Entry<IQVXDiagnosticLogItem, IQVXDiagnosticLogItemEx>,
                                           kv::com::Entry<IDispatch, IQVXDiagnosticLogItemEx>,
                                           kv::com::Entry<IErrorInfo>>,
                 public IQVXDiagnosticLogItemEx,
                 public IErrorInfo {
public:
    std::map<std::u16string, kv::com::Variant> params;
    std::optional<std::u16string> description;  // none: GetDescription fails
    // Owns the next item of the chain, so the rest of a chain lives as long as its head.
    kv::com::ComPtr<IUnknown> child;

    // IUnknown is a base along two paths, through the log item and through IErrorInfo, so a plain
    // conversion would be ambiguous; the cast picks the log item's.
    IUnknown* unknown() { return static_cast<IQVXDiagnosticLogItemEx*>(this); }

    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
    HRESULT PutParam(BSTR, VARIANT) override { return E_NOTIMPL; }
    HRESULT GetParam(BSTR name, VARIANT* value) override
    {
        // A BSTR carries its length, so the name is taken by that and not up to a zero. The lookup
        // is exact, letter case included.
        const auto it = params.find(std::u16string(name, SysStringLen(name)));
        if (it == params.end())
            return E_INVALIDARG;
        // The caller gets a copy of its own to clear. A field that is set but empty thus succeeds
        // with an empty value, unlike a missing one, which fails.
        return VariantCopy(value, &it->second);
    }
    HRESULT ExtendedParameterCount(ULONG* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT ParameterNameAndValue(ULONG, BSTR*, VARIANT*) override { return E_INVALIDARG; }
    HRESULT SetChild(IUnknown* item) override
    {
        child = item;
        return S_OK;
    }
    // The result is null when there is no child, and the call then fails, which is how a chain
    // ends. Otherwise the caller receives a reference of its own, hence AddRef.
    HRESULT GetChild(IUnknown** item) override
    {
        *item = child.get();
        if (!child)
            return E_FAIL;
        child->AddRef();
        return S_OK;
    }
    HRESULT GetGUID(GUID*) override { return E_NOTIMPL; }
    HRESULT GetSource(BSTR*) override { return E_NOTIMPL; }
    // On success the string passes to the caller, who frees it; detach keeps the temporary from
    // freeing it first.
    HRESULT GetDescription(BSTR* text) override
    {
        if (!description)
            return E_FAIL;
        *text = kv::com::Bstr(*description).detach();
        return S_OK;
    }
    HRESULT GetHelpFile(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetHelpContext(DWORD*) override { return E_NOTIMPL; }
};

// An item of an operator's message from a ZMT-1 device at `date`.
inline kv::com::ComPtr<FakeItem> MakeItem(DATE date, std::u16string text)
{
    auto item = kv::com::make<FakeItem>();
    // DATE is a plain double in C++, so the type tag is set by hand to mark the number as a date.
    item->params[u"datetime"].vt = VT_DATE;
    item->params[u"datetime"].date = date;
    item->params[u"audience"] = kv::com::Variant(std::int32_t{8});
    item->params[u"severity"] = kv::com::Variant(std::int32_t{4});
    item->params[u"verbosity"] = kv::com::Variant(std::int32_t{2});
    item->params[u"location"] = kv::com::Variant(std::u16string_view(u"SIM-1"));
    item->params[u"provider"] = kv::com::Variant(std::u16string_view(u"ZMT-1 Flash"));
    item->params[u"username"] = kv::com::Variant(std::u16string_view(u"op1"));
    item->params[u"userdescription"] = kv::com::Variant(std::u16string_view(u"Operator One"));
    item->description = std::move(text);
    return item;
}

// A settings file that the intake loads: the SQLite source, hourly files.
inline AdaptorSettings IntakeSettings()
{
    AdaptorSettings s;
    s.DataSrcName = u"KvLite";
    s.TableName = u"MessageLog";
    // Unit 0 counts seconds, so the interval is 0 ms and an export pass is due without delay after
    // an item.
    s.ExportUnit = 0;
    s.ExportValue = 0;
    s.WaitMinutes = 0;
    s.AfterMaxFiles = 12;
    s.PeriodicCreateFrequency = 0;
    return s;
}

// Every record of the buffer files, oldest file first.
inline std::vector<ActivityRecord> BufferedRecords()
{
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // With the error code, a folder that does not exist yields an empty listing instead of an
    // exception, so a test can check that nothing was stored.
    for (const auto& entry : std::filesystem::directory_iterator(BufferFolder(), ec))
        if (entry.path().extension() == ".DAT")
            files.push_back(entry.path());
    // File names begin with year, month and day, so the order of the names is the order of age.
    std::sort(files.begin(), files.end());
    std::vector<ActivityRecord> records;
    for (const auto& path : files) {
        LgeDbfFile file(path);
        if (!file.OpenExisting(20, 0, kv::dbf::ModeRead))
            continue;
        file.Open(kv::dbf::ModeRead);
        ActivityRecord r;
        for (std::int64_t n = 0; file.ReadRecord(n, &r); ++n)
            records.push_back(r);
        file.CloseHandle();
    }
    return records;
}

}  // namespace kv::odbc::testing
