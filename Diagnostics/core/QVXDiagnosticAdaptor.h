// CQVXDiagnosticAdaptor: the description of one adaptor installed in the multiplexor
// (capabilities, display name, routed severities), through which a configuration tool
// changes the routing; every change goes to the multiplexor and is audited.
// CQVXDiagnosticAdaptors: the enumerator of such descriptions that the log manager
// returns.
#pragma once

#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnosticLogApi.h"
#include "Diagnostics/core/DiagnosticMessage.h"
#include "platform/com/ComObject.h"
#include "platform/com/Dispatch.h"
#include "platform/transport/Channel.h"

#include <memory>
#include <mutex>
#include <vector>

namespace kv::diagnostics {

class CQVXDiagnosticAdaptor
    : public kv::com::ComObject<CQVXDiagnosticAdaptor, kv::com::Entry<IQVXDiagnosticAdaptor>,
                                kv::com::Entry<IDispatch, IQVXDiagnosticAdaptor>>,
      public kv::com::DispatchImpl<CQVXDiagnosticAdaptor, IQVXDiagnosticAdaptor> {
public:
    static constexpr bool kAggregatable = false;

    CQVXDiagnosticAdaptor(std::shared_ptr<kv::transport::Channel> channel, const CLSID& clsid,
                          const AdaptorInfo& info, kv::com::ComPtr<IUnknown> adaptor);

    static const kv::com::DispatchTable& dispatchTable();

    HRESULT GetAdaptorInterface(IUnknown** ppUnk) override;
    HRESULT GetAdaptorSpecifics(QVXDiagAudience* peAudience, QVXDiagSeverity* peSeverity, BSTR* pclsid,
                                BSTR* pbstrName, VARIANT_BOOL* bSupportReading) override;
    HRESULT GetMsgCategoryEnableFlags(QVXDiagAudience eAudience, QVXDiagSeverity* peSeverity) override;
    HRESULT SetMsgCategoryEnableFlags(QVXDiagAudience eAudience, QVXDiagSeverity eSeverity) override;

private:
    std::mutex mutex_;
    std::shared_ptr<kv::transport::Channel> channel_;
    CLSID clsid_;
    AdaptorInfo info_;
    kv::com::ComPtr<IUnknown> adaptor_;
};

class CQVXDiagnosticAdaptors
    : public kv::com::ComObject<CQVXDiagnosticAdaptors, kv::com::Entry<IEnumVARIANT>>,
      public IEnumVARIANT {
public:
    static constexpr bool kAggregatable = false;

    void Append(kv::com::ComPtr<CQVXDiagnosticAdaptor> adaptor) { adaptors_.push_back(std::move(adaptor)); }

    HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) override;
    HRESULT Skip(ULONG celt) override;
    HRESULT Reset() override;
    HRESULT Clone(IEnumVARIANT** ppEnum) override;

private:
    std::vector<kv::com::ComPtr<CQVXDiagnosticAdaptor>> adaptors_;
    std::uint32_t position_ = 0;
};

// The audit text of a routing change of one audience (empty when nothing changed).
std::u16string RoutingChangeAuditText(std::uint32_t audience, std::u16string_view adaptorName,
                                      std::uint32_t oldSeverities, std::uint32_t newSeverities);

}  // namespace kv::diagnostics
