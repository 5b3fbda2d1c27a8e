// CQVXDiagnosticLog: the handle through which a client writes messages (coclass
// QVXDiagnosticLog, made only by the log manager). It builds items with its default
// location, provider and extended schema, applies the audit policy to Audit items and
// hands a copy of each item to its log manager.
#pragma once

#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnosticLogApi.h"
#include "Diagnostics/core/ObDSystemPolicies.h"
#include "Diagnostics/core/QVXDiagnosticLogItem.h"
#include "platform/com/ComObject.h"
#include "platform/com/Dispatch.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace kv::diagnostics {

class CQVXDiagnosticLogMgr;

class CQVXDiagnosticLog
    : public kv::com::ComObject<CQVXDiagnosticLog, kv::com::Entry<IQVXDiagnosticLogEx>,
                                kv::com::Entry<IQVXDiagnosticLog, IQVXDiagnosticLogEx>,
                                kv::com::Entry<IDispatch, IQVXDiagnosticLogEx>>,
      public kv::com::DispatchImpl<CQVXDiagnosticLog, IQVXDiagnosticLogEx>,
      public AuditTarget {
public:
    static constexpr bool kAggregatable = false;

    CQVXDiagnosticLog();
    ~CQVXDiagnosticLog();

    static const kv::com::DispatchTable& dispatchTable();

    void SetLogManager(CQVXDiagnosticLogMgr* manager);
    // The directory that says which locations the audit policies govern (none: no location).
    void SetAuditDirectory(std::shared_ptr<AuditDirectory> directory);

    HRESULT Init(BSTR szLocation, BSTR szProvider) override;
    HRESULT ExtendItemSchema(BSTR szSchema) override;
    HRESULT Log(DATE* dtpDateTime, BSTR szUserName, QVXDiagnosticKind dkKind, QVXDiagnosticType dtType,
                LONG lVerbosity, BSTR saMsgText) override;
    HRESULT BuildItem(DATE* dtpDateTime, BSTR szUserName, QVXDiagnosticKind dkKind, QVXDiagnosticType dtType,
                      LONG lVerbosity, BSTR szMsgText, IQVXDiagnosticLogItem** ppItem) override;
    HRESULT LogThisItem(IQVXDiagnosticLogItem* pItem) override;
    HRESULT SetStringResourcePathname(BSTR) override { return E_NOTIMPL; }
    HRESULT SetStringResourceInstance(ULONG) override { return E_NOTIMPL; }
    HRESULT LogRes(DATE*, BSTR, QVXDiagnosticKind, QVXDiagnosticType, LONG, LONG) override { return E_NOTIMPL; }
    HRESULT BuildItemRes(DATE*, BSTR, QVXDiagnosticKind, QVXDiagnosticType, LONG, LONG,
                         IQVXDiagnosticLogItem**) override
    {
        return E_NOTIMPL;
    }
    HRESULT BuildItemEx(DATE* dtpDateTime, BSTR szUserName, QVXDiagSeverity eSeverity, QVXDiagAudience eAudience,
                        LONG lVerbosity, VARIANT varMsg, SAFEARRAY** paArgs, BSTR bstrLocation, BSTR bstrProvider,
                        IQVXDiagnosticLogItemEx** ppItem) override;
    HRESULT LogThisItemEx(IQVXDiagnosticLogItemEx* pItemEx, VARIANT_BOOL bSynchronous, ULONG dwTimeOut) override;
    HRESULT CancelLogThisItemEx(IQVXDiagnosticLogItemEx* pItemEx) override;

    void SetAuditingEnabled(bool enabled) override { auditingEnabled_ = enabled; }
    bool AuditingEnabled() const { return auditingEnabled_; }

private:
    void auditCheck(CQVXDiagnosticLogItem& item, std::u16string_view userName);

    std::mutex mutex_;
    kv::com::ComPtr<IQVXDiagnosticLogMgrEx> manager_;
    std::u16string location_;
    std::u16string provider_;
    std::u16string schema_;
    std::atomic<bool> auditingEnabled_{true};
    bool auditCheckDone_ = false;
    std::shared_ptr<AuditDirectory> directory_;
    // Last, so that its change notifications end before the rest of the log goes.
    std::unique_ptr<CObDSystemPolicies> policies_;
};

// The log core's own class behind an item interface, or null for a foreign item.
CQVXDiagnosticLogItem* ItemImplementation(IUnknown* item);

// Whether TroubleShootMode is on (read once per process).
bool TroubleShootMode();

// The computer's name, as the location of last resort.
std::u16string ComputerName();

}  // namespace kv::diagnostics
