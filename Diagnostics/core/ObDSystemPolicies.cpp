/*
 * Holds the audit policies of one location as three on/off values and passes the auditing one to
 * the log. Initialise must come first; the getters then load on first use, through one provider
 * connection and one registration that later reads reuse. After the first load a sink is
 * registered, whose notifications run the same read again. One mutex guards loading and
 * registration, while the three values are atomics that the getters return without holding it.
 */
#include "Diagnostics/core/ObDSystemPolicies.h"

#include "Diagnostics/core/QVXDiagnosticLog.h"
#include "platform/com/Guid.h"
#include "platform/text/NoCase.h"

#include <unistd.h>
#include <sys/syscall.h>

#include <algorithm>

namespace kv::diagnostics {

using kv::security::SecurityProvider;

namespace {

using kv::text::equalsNoCase;

}  // namespace

// Stands between the provider and the policies object: a notification that arrives after Detach
// finds a null pointer and does nothing, even while the sink itself is still alive.
class CObDSystemPolicies::ChangeSink : public kv::security::PolicyChangeSink {
public:
    explicit ChangeSink(CObDSystemPolicies* policies) : policies_(policies) {}
    void Detach() { policies_ = nullptr; }
    void OnPolicyChanged(std::u16string_view path) override
    {
        // The pointer is loaded once, since Detach may clear it on another thread between the test
        // and the call.
        if (CObDSystemPolicies* p = policies_)
            p->OnPolicyChanged(path);
    }

private:
    std::atomic<CObDSystemPolicies*> policies_;
};

SecurityProviderConnection::SecurityProviderConnection()
    : computerName_(ComputerName()), processId_(static_cast<std::uint32_t>(::getpid()))
{
    error_ = SecurityProvider::Connect(provider_);
}

kv::security::RequestHeader SecurityProviderConnection::Header(const GUID& resource,
                                                               const std::u16string& directoryText) const
{
    kv::security::RequestHeader h;
    h.computerName = computerName_.c_str();
    h.resource = resource;
    h.processId = processId_;
    h.threadId = static_cast<std::uint32_t>(::syscall(SYS_gettid));
    h.directoryText = directoryText.c_str();
    h.providerName = kv::security::kProviderName.data();
    return h;
}

CObDSystemPolicies::CObDSystemPolicies() = default;

CObDSystemPolicies::~CObDSystemPolicies()
{
    // Withdrawing the sink waits for a notification that is running, so not under the lock.
    if (sink_) {
        // Detached first, so that a notification starting now does nothing while the withdrawal
        // waits for one already running.
        sink_->Detach();
        if (cookie_)
            SecurityProvider::UnadviseChanges(cookie_);
    }
    if (connection_ && SUCCEEDED(connection_->Error()) && registration_ != kv::security::RegistrationId{})
        connection_->Provider().Unregister(connection_->Header(resource_, directoryText_), registration_);
}

void CObDSystemPolicies::Initialise(std::u16string_view location, std::u16string_view directoryText, AuditTarget* log)
{
    std::lock_guard lock(mutex_);
    location_ = location;
    directoryText_ = directoryText;
    resource_ = kv::com::parseGuid(location_).value_or(GUID{});
    log_ = log;
    initialised_ = true;
}

// A failed read leaves loaded_ false, so the next call reads again; a failed connection, however,
// is kept and fails each later read.
HRESULT CObDSystemPolicies::EnsurePoliciesLoaded()
{
    std::lock_guard lock(mutex_);
    if (!initialised_)
        return E_UNEXPECTED;
    if (!loaded_) {
        const HRESULT hr = readLocked();
        if (FAILED(hr))
            return hr;
        loaded_ = true;
    }
    if (!sink_) {
        sink_ = std::make_shared<ChangeSink>(this);
        // The registration's outcome is not examined: without it the policies stay as read.
        SecurityProviderConnection registration;
        if (SUCCEEDED(registration.Error()))
            SecurityProvider::AdviseChanges(resource_, sink_, cookie_);
    }
    return S_OK;
}

// The load's result is dropped: after a failed first load this still returns its initial 1, and
// the other two getters return 0.
std::uint32_t CObDSystemPolicies::AuditingEnabled()
{
    EnsurePoliciesLoaded();
    return auditingEnabled_;
}

std::uint32_t CObDSystemPolicies::AuditAccessGranted()
{
    EnsurePoliciesLoaded();
    return auditAccessGranted_;
}

std::uint32_t CObDSystemPolicies::AuditAccessDenied()
{
    EnsurePoliciesLoaded();
    return auditAccessDenied_;
}

HRESULT CObDSystemPolicies::ReadAuditPolicies()
{
    std::lock_guard lock(mutex_);
    return readLocked();
}

// The caller holds mutex_, which is not recursive. Values change only after ReadValues succeeds,
// so a failed read keeps the earlier ones.
HRESULT CObDSystemPolicies::readLocked()
{
    if (!connection_)
        connection_ = std::make_unique<SecurityProviderConnection>();
    if (FAILED(connection_->Error()))
        return E_FAIL;
    SecurityProvider& provider = connection_->Provider();
    const kv::security::RequestHeader header = connection_->Header(resource_, directoryText_);
    if (registration_ == kv::security::RegistrationId{}) {
        const HRESULT hr = provider.Register(header, u"$System", registration_);
        if (FAILED(hr))
            return hr;
    }
    std::vector<kv::security::PolicyValue> values;
    const HRESULT hr = provider.ReadValues(header, registration_, kv::security::kAuditPoliciesPath, values);
    if (FAILED(hr))
        return hr;
    for (const auto& v : values) {
        if (v.value.vt != VT_BOOL)
            continue;
        // VARIANT_TRUE is -1, so a boolVal of 1 counts as off.
        const std::uint32_t on = v.value.boolVal == VARIANT_TRUE ? 1 : 0;
        if (equalsNoCase(v.name, u"AuditingEnabled")) {
            auditingEnabled_ = on;
            // Runs under mutex_, so the target must not call back into this object's locking
            // methods.
            if (log_)
                log_->SetAuditingEnabled(on != 0);
        } else if (equalsNoCase(v.name, u"AuditAccessGranted")) {
            auditAccessGranted_ = on;
        } else if (equalsNoCase(v.name, u"AuditAccessDenied")) {
            auditAccessDenied_ = on;
        }
    }
    return S_OK;
}

void CObDSystemPolicies::OnPolicyChanged(std::u16string_view path)
{
    if (equalsNoCase(path, u"$SecurityPolicies") || equalsNoCase(path, u"$AuditPolicies"))
        ReadAuditPolicies();
}

}  // namespace kv::diagnostics
