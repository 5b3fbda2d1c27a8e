// Rich error information: a failing method leaves an error object (description, source,
// interface, help) in a per-thread slot, and its caller takes it from there.
#pragma once

#include "platform/com/Bstr.h"
#include "platform/com/ComTypes.h"

#include <string_view>

struct IErrorInfo : IUnknown {
    KV_INTERFACE_IID("1CF2B120-547D-101B-8E65-08002B2BD119");
    virtual HRESULT GetGUID(GUID* pGUID) = 0;
    virtual HRESULT GetSource(BSTR* pBstrSource) = 0;
    virtual HRESULT GetDescription(BSTR* pBstrDescription) = 0;
    virtual HRESULT GetHelpFile(BSTR* pBstrHelpFile) = 0;
    virtual HRESULT GetHelpContext(DWORD* pdwHelpContext) = 0;

protected:
    ~IErrorInfo() = default;
};
inline constexpr const IID& IID_IErrorInfo = IErrorInfo::kIid;

struct ICreateErrorInfo : IUnknown {
    KV_INTERFACE_IID("22F03340-547D-101B-8E65-08002B2BD119");
    virtual HRESULT SetGUID(REFGUID rguid) = 0;
    virtual HRESULT SetSource(LPOLESTR szSource) = 0;
    virtual HRESULT SetDescription(LPOLESTR szDescription) = 0;
    virtual HRESULT SetHelpFile(LPOLESTR szHelpFile) = 0;
    virtual HRESULT SetHelpContext(DWORD dwHelpContext) = 0;

protected:
    ~ICreateErrorInfo() = default;
};
inline constexpr const IID& IID_ICreateErrorInfo = ICreateErrorInfo::kIid;

struct ISupportErrorInfo : IUnknown {
    KV_INTERFACE_IID("DF0B3D60-548F-101B-8E65-08002B2BD119");
    // S_OK when methods of `riid` set error information, else S_FALSE.
    virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;

protected:
    ~ISupportErrorInfo() = default;
};
inline constexpr const IID& IID_ISupportErrorInfo = ISupportErrorInfo::kIid;

// A new, empty error object (it also answers IErrorInfo).
HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo);
// Replaces this thread's error object (null clears it). dwReserved must be 0.
HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo);
// Takes this thread's error object out of the slot: S_FALSE and null when there is none.
HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo);

namespace kv::com {

// Sets this thread's error object and returns `hr`, for `return reportError(...)` in a
// failing method. `source` is the text a caller shows as the error's origin (a ProgID).
HRESULT reportError(std::u16string_view source, const IID& iid, std::u16string_view description, HRESULT hr,
                    std::u16string_view helpFile = {}, DWORD helpContext = 0);
// As above, with the ProgID of class `source` as the source text (empty when the class
// is not registered).
HRESULT reportError(const CLSID& source, const IID& iid, std::u16string_view description, HRESULT hr,
                    std::u16string_view helpFile = {}, DWORD helpContext = 0);

// ISupportErrorInfo for a fixed list of interfaces.
template <class... Interfaces>
class SupportErrorInfoImpl : public ISupportErrorInfo {
public:
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override
    {
        return ((riid == iidOf<Interfaces>()) || ...) ? S_OK : S_FALSE;
    }
};

}  // namespace kv::com
