// CQVXDiagnosticLogItem: one diagnostics message (coclass QVXDiagnosticLogItem). It
// answers IQVXDiagnosticLogItem(Ex), IDispatch, IPersistStreamInit, IPersistStream,
// IErrorInfo and ICreateErrorInfo. An item crosses a process only as its log item
// stream (LogItemStream.h): a copy by value, never a reference.
#pragma once

#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnostics.h"
#include "Diagnostics/core/LogItemData.h"
#include "platform/com/ComObject.h"
#include "platform/com/Dispatch.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Persist.h"
#include "platform/threads/Event.h"

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace kv::diagnostics {

class CQVXDiagnosticLogItem
    : public kv::com::ComObject<CQVXDiagnosticLogItem, kv::com::Entry<IQVXDiagnosticLogItemEx>,
                                kv::com::Entry<IQVXDiagnosticLogItem, IQVXDiagnosticLogItemEx>,
                                kv::com::Entry<IDispatch, IQVXDiagnosticLogItemEx>,
                                kv::com::Entry<IPersistStreamInit>, kv::com::Entry<IPersistStream>,
                                kv::com::Entry<IErrorInfo>, kv::com::Entry<ICreateErrorInfo>>,
      public kv::com::DispatchImpl<CQVXDiagnosticLogItem, IQVXDiagnosticLogItemEx>,
      public IPersistStreamInit,
      public IPersistStream,
      public IErrorInfo,
      public ICreateErrorInfo {
public:
    CQVXDiagnosticLogItem();
    ~CQVXDiagnosticLogItem();

    static const kv::com::DispatchTable& dispatchTable();

    // IQVXDiagnosticLogItem(Ex)
    HRESULT PutParam(BSTR szpName, VARIANT val) override;
    HRESULT GetParam(BSTR szpName, VARIANT* pval) override;
    HRESULT ExtendedParameterCount(ULONG* dwCount) override;
    HRESULT ParameterNameAndValue(ULONG dwCount, BSTR* bstrName, VARIANT* vValue) override;
    HRESULT SetChild(IUnknown* pUnk) override;
    HRESULT GetChild(IUnknown** ppUnk) override;

    // IPersistStream and IPersistStreamInit
    HRESULT GetClassID(CLSID* pClassID) override;
    HRESULT IsDirty() override;
    HRESULT Load(IStream* pStm) override;
    HRESULT Save(IStream* pStm, BOOL fClearDirty) override;
    HRESULT GetSizeMax(ULARGE_INTEGER* pcbSize) override;
    HRESULT InitNew() override;

    // IErrorInfo
    HRESULT GetGUID(GUID* pGUID) override;
    HRESULT GetSource(BSTR* pBstrSource) override;
    HRESULT GetDescription(BSTR* pBstrDescription) override;
    HRESULT GetHelpFile(BSTR* pBstrHelpFile) override;
    HRESULT GetHelpContext(DWORD* pdwHelpContext) override;

    // ICreateErrorInfo
    HRESULT SetGUID(REFGUID rguid) override;
    HRESULT SetSource(LPOLESTR szSource) override;
    HRESULT SetDescription(LPOLESTR szDescription) override;
    HRESULT SetHelpFile(LPOLESTR szHelpFile) override;
    HRESULT SetHelpContext(DWORD dwHelpContext) override;

    // Copies every field of `source`, the CE mark included; the child stream is shared.
    void CopyItem(CQVXDiagnosticLogItem& source);
    // Replaces the extended parameters by the declarations of a schema text.
    void ParseExtendedSchema(std::u16string_view schema);
    void ClearExtendedValues();
    // The insertion check: S_OK, or E_FAIL with the thread's error info set where the
    // refusal has a text.
    HRESULT FormatMessageText();
    void RemoveAuditChildren();
    void FillDefaultTime();
    void FillDefaultUserName();

    void SetResult(HRESULT hr);
    HRESULT GetResult();
    void SetWaitEvent(std::shared_ptr<kv::threads::Event> event);
    std::shared_ptr<kv::threads::Event> GetWaitEvent();
    // An item handed to a log no longer keeps the library loaded.
    void ReleaseModuleLock();

    // Loads the item from the bytes of a whole log item stream (a message body, a
    // record); the bytes must hold exactly one item.
    HRESULT LoadBytes(std::span<const std::uint8_t> bytes);
    HRESULT SaveBytes(std::vector<std::uint8_t>& out);
    // The bytes a copy of this item would save after FillDefaultTime and
    // FillDefaultUserName, without making the copy; nullopt (nothing written) when the item
    // has a child, whose time the copy would fill as well.
    std::optional<HRESULT> SaveBytesWithDefaults(std::vector<std::uint8_t>& out);

    // A copy of the fields, for tests and for copying by value.
    LogItemData Data();

    // Lets `change(data)` set fields in place, as PutParam would with values of their own
    // types, without the conversions and copies of the interface.
    template <class F>
    void UpdateFields(F&& change)
    {
        std::lock_guard lock(mutex_);
        change(data_);
        invalidateCache();
    }
    // Lets `fill(userName, userDescription)` change those two fields in place, without a
    // copy of any field; `fill` returns whether it changed something.
    template <class F>
    void UpdateUserFields(F&& fill)
    {
        std::lock_guard lock(mutex_);
        if (fill(data_.userName, data_.userDescription))
            invalidateCache();
    }
    // What routing reads ("kind", "audience", "ce_based_message"), without a copy.
    struct RoutingFields {
        std::uint32_t severity;
        std::uint32_t audience;
        bool ceMark;
    };
    RoutingFields Routing()
    {
        std::lock_guard lock(mutex_);
        return {data_.severity, data_.audience, data_.ceMark};
    }
    // The child as an item of its own (null without one), and its replacement by an item
    // as it stands (SetChild without the interface's defaults).
    kv::com::ComPtr<CQVXDiagnosticLogItem> ChildItem() { return loadChild(); }
    HRESULT ReplaceChild(CQVXDiagnosticLogItem& child);

private:
    void invalidateCache() { descriptionCache_.clear(), cacheLanguage_ = kNoLanguage; }
    std::u16string describe();
    // The chain below `bytes` as one item stream each; E_FAIL when too deep.
    HRESULT adoptChild(std::vector<std::uint8_t> bytes);
    // A new item loaded from the child stream, or null.
    kv::com::ComPtr<CQVXDiagnosticLogItem> loadChild();

    static constexpr unsigned kNoLanguage = ~0u;

    std::recursive_mutex mutex_;
    LogItemData data_;
    std::u16string descriptionCache_;
    unsigned cacheLanguage_ = kNoLanguage;
    HRESULT result_ = S_OK;
    std::shared_ptr<kv::threads::Event> waitEvent_;
    bool moduleLockReleased_ = false;
};

// Sets the thread's error info to an error object with the log core's source.
void SetErrorInfoText(std::u16string_view description);

// The VARTYPE of a schema's type name ("int" VT_I4, "string" VT_BSTR, ...).
VARTYPE SchemaTypeNameToVarType(std::u16string_view typeName);

}  // namespace kv::diagnostics
