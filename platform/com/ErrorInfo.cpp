/*
 * Carries error details from a failing method to its caller through one slot per thread.
 * reportError creates an error object, fills it through ICreateErrorInfo, asks it for IErrorInfo
 * and places that in the slot. GetErrorInfo moves the object out again, so a report is collected
 * once, and a newer report replaces one nobody collected. Reporting is best effort: a failure
 * along the way doesn't alter the HRESULT that reportError hands back.
 */
#include "platform/com/ErrorInfo.h"

#include "platform/com/ClassRegistry.h"
#include "platform/com/ComObject.h"
#include "platform/com/Memory.h"

namespace kv::com {
namespace {

class ErrorObject : public ComObject<ErrorObject, Entry<IErrorInfo>, Entry<ICreateErrorInfo>>,
                    public IErrorInfo,
                    public ICreateErrorInfo {
public:
    HRESULT GetGUID(GUID* pGUID) override
    {
        if (!pGUID)
            return E_POINTER;
        *pGUID = iid_;
        return S_OK;
    }
    HRESULT GetSource(BSTR* out) override { return copyOut(source_, out); }
    HRESULT GetDescription(BSTR* out) override { return copyOut(description_, out); }
    HRESULT GetHelpFile(BSTR* out) override { return copyOut(helpFile_, out); }
    HRESULT GetHelpContext(DWORD* out) override
    {
        if (!out)
            return E_POINTER;
        *out = helpContext_;
        return S_OK;
    }

    HRESULT SetGUID(REFGUID rguid) override
    {
        iid_ = rguid;
        return S_OK;
    }
    HRESULT SetSource(LPOLESTR text) override { return assign(source_, text); }
    HRESULT SetDescription(LPOLESTR text) override { return assign(description_, text); }
    HRESULT SetHelpFile(LPOLESTR text) override { return assign(helpFile_, text); }
    HRESULT SetHelpContext(DWORD context) override
    {
        helpContext_ = context;
        return S_OK;
    }

private:
    static HRESULT copyOut(const Bstr& text, BSTR* out)
    {
        if (!out)
            return E_POINTER;
        *out = text.copy();
        // When the field holds a null string, a null copy still counts as success. E_OUTOFMEMORY
        // is left for text that was there but couldn't be copied.
        return *out || text.get() == nullptr ? S_OK : E_OUTOFMEMORY;
    }
    static HRESULT assign(Bstr& field, LPOLESTR text)
    {
        field = Bstr(text);
        // Null is a valid argument meaning no text, so a null field is a failure only when there
        // was text to copy.
        return field.get() || !text ? S_OK : E_OUTOFMEMORY;
    }

    GUID iid_{};
    Bstr source_;
    Bstr description_;
    Bstr helpFile_;
    DWORD helpContext_ = 0;
};

// The thread's error object; a reference is held while it sits in the slot.
thread_local ComPtr<IErrorInfo> threadError;

}  // namespace

HRESULT reportError(std::u16string_view source, const IID& iid, std::u16string_view description, HRESULT hr,
                    std::u16string_view helpFile, DWORD helpContext)
{
    ComPtr<ICreateErrorInfo> create;
    // Without a new error object the slot keeps its earlier content, and the caller still gets its
    // own hr.
    if (FAILED(CreateErrorInfo(create.put())))
        return hr;
    // The setters take null-terminated strings, which a string_view needn't be, so each text goes
    // through a Bstr that outlives the setter calls.
    Bstr sourceText(source);
    Bstr descriptionText(description);
    Bstr helpFileText(helpFile);
    create->SetGUID(iid);
    create->SetSource(sourceText.get());
    create->SetDescription(descriptionText.get());
    create->SetHelpFile(helpFileText.get());
    create->SetHelpContext(helpContext);
    ComPtr<IErrorInfo> info;
    if (SUCCEEDED(create.as(info)))
        SetErrorInfo(0, info.get());
    return hr;
}

HRESULT reportError(const CLSID& source, const IID& iid, std::u16string_view description, HRESULT hr,
                    std::u16string_view helpFile, DWORD helpContext)
{
    LPOLESTR progId = nullptr;
    std::u16string_view sourceText;
    if (SUCCEEDED(ProgIDFromCLSID(source, &progId)) && progId)
        sourceText = progId;
    reportError(sourceText, iid, description, hr, helpFile, helpContext);
    // sourceText may point into progId, so the buffer has to stay allocated until the call above
    // has returned.
    CoTaskMemFree(progId);
    return hr;
}

}  // namespace kv::com

HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo)
{
    return kv::com::ErrorObject::createInstance(nullptr, IID_ICreateErrorInfo, reinterpret_cast<void**>(pperrinfo));
}

HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo)
{
    if (dwReserved != 0)
        return E_INVALIDARG;
    kv::com::threadError = perrinfo;
    return S_OK;
}

HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo)
{
    if (!pperrinfo)
        return E_POINTER;
    *pperrinfo = nullptr;
    // The out pointer was nulled first, so a caller that ignores this failure finds null and not a
    // stale pointer.
    if (dwReserved != 0)
        return E_INVALIDARG;
    *pperrinfo = kv::com::threadError.detach();
    // detach gave the slot's reference to the caller, who must release it. A second call with no
    // new report in between returns S_FALSE.
    return *pperrinfo ? S_OK : S_FALSE;
}
