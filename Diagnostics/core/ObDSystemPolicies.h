// CObDSystemPolicies: the audit policies of a log, read from the security provider and
// kept current through a change sink. They drive the log's "auditing enabled".
// An unavailable provider leaves AuditingEnabled at 1, so auditing stays on.
#pragma once

#include "platform/security/SecurityProvider.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kv::diagnostics {

// What the audit policies drive: a log's "auditing enabled".
class AuditTarget {
public:
    virtual void SetAuditingEnabled(bool enabled) = 0;

protected:
    ~AuditTarget() = default;
};

// The directory component: whether the audit policies govern a location (a class id
// text) and the directory text that the provider's requests carry for it. A log without
// a directory treats every location as not audited by the policies.
class AuditDirectory {
public:
    virtual ~AuditDirectory() = default;
    virtual std::optional<std::u16string> AuditedLocationText(std::u16string_view location,
                                                              std::u16string_view userName) = 0;
};

// A connection to the security provider: the first error sticks, and every later
// request fails with it without calling the provider.
class SecurityProviderConnection {
public:
    SecurityProviderConnection();

    HRESULT Error() const { return error_; }
    kv::security::SecurityProvider& Provider() { return *provider_; }
    // Points into this connection and into the texts passed: keep all alive while in use.
    kv::security::RequestHeader Header(const GUID& resource, const std::u16string& directoryText) const;

private:
    std::shared_ptr<kv::security::SecurityProvider> provider_;
    HRESULT error_ = S_OK;
    std::u16string computerName_;
    std::uint32_t processId_ = 0;
};

class CObDSystemPolicies {
public:
    CObDSystemPolicies();
    ~CObDSystemPolicies();
    CObDSystemPolicies(const CObDSystemPolicies&) = delete;
    CObDSystemPolicies& operator=(const CObDSystemPolicies&) = delete;

    void Initialise(std::u16string_view location, std::u16string_view directoryText, AuditTarget* log);
    HRESULT EnsurePoliciesLoaded();
    std::uint32_t AuditingEnabled();
    std::uint32_t AuditAccessGranted();
    std::uint32_t AuditAccessDenied();
    HRESULT ReadAuditPolicies();
    void OnPolicyChanged(std::u16string_view path);

private:
    class ChangeSink;

    HRESULT readLocked();

    std::mutex mutex_;
    bool initialised_ = false;
    bool loaded_ = false;
    std::atomic<std::uint32_t> auditingEnabled_{1};
    std::atomic<std::uint32_t> auditAccessGranted_{0};
    std::atomic<std::uint32_t> auditAccessDenied_{0};
    std::u16string location_;
    std::u16string directoryText_;
    GUID resource_{};
    AuditTarget* log_ = nullptr;
    std::unique_ptr<SecurityProviderConnection> connection_;
    kv::security::RegistrationId registration_{};
    std::shared_ptr<ChangeSink> sink_;
    std::uint32_t cookie_ = 0;
};

}  // namespace kv::diagnostics
