// The security provider "ObAuthenticationProvider" for this system. Its policy values
// are registry values under HKEY_LOCAL_MACHINE\SOFTWARE\ObAuthenticationProvider, one
// key per part of a path: "$Policies/$SystemPolicies/$AuditPolicies" is the key
// ...\$Policies\$SystemPolicies\$AuditPolicies. A REG_DWORD value reads as VT_BOOL
// (non-zero = VARIANT_TRUE), a REG_SZ value as VT_BSTR; values of other types are not
// listed. The provider is installed when its key exists.
// Every call answers at once or fails: the provider never asks its caller to try again.
// Left out: accounts and access checks; every resource reads the same values.
#pragma once

#include "platform/com/Variant.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kv::security {

inline constexpr std::string_view kProviderKey = "SOFTWARE\\ObAuthenticationProvider";
inline constexpr std::u16string_view kProviderName = u"ObAuthenticationProvider";
inline constexpr std::u16string_view kAuditPoliciesPath = u"$Policies/$SystemPolicies/$AuditPolicies";
// The most values one read lists; the store is written by others.
inline constexpr std::size_t kMaxValues = 64;

// The header every request starts with.
struct RequestHeader {
    const char16_t* computerName = nullptr;
    GUID resource{};
    GUID reserved{};  // all zero
    std::uint32_t processId = 0;
    std::uint32_t threadId = 0;
    const char16_t* directoryText = nullptr;
    const char16_t* providerName = nullptr;
    std::uint32_t zero = 0;
};

using RegistrationId = std::array<std::uint8_t, 16>;

struct PolicyValue {
    std::u16string name;
    kv::com::Variant value;
};

// Told the path of policies that changed ("$AuditPolicies"), on the provider's thread.
class PolicyChangeSink {
public:
    virtual ~PolicyChangeSink() = default;
    virtual void OnPolicyChanged(std::u16string_view path) = 0;
};

class SecurityProvider {
public:
    // REGDB_E_CLASSNOTREG when the provider is not installed.
    static HRESULT Connect(std::shared_ptr<SecurityProvider>& out);

    // A registration of `name` ("$System") that later reads name.
    HRESULT Register(const RequestHeader& header, std::u16string_view name, RegistrationId& id);
    HRESULT Unregister(const RequestHeader& header, const RegistrationId& id);
    // The values of the key that `path` names (none when it is missing), at most kMaxValues.
    HRESULT ReadValues(const RequestHeader& header, const RegistrationId& id, std::u16string_view path,
                       std::vector<PolicyValue>& values);

    // The sink hears of changes to the audit policies until UnadviseChanges of the cookie;
    // that call returns once no notification runs any more. Cookies are process-wide.
    static HRESULT AdviseChanges(const GUID& resource, std::shared_ptr<PolicyChangeSink> sink, std::uint32_t& cookie);
    static HRESULT UnadviseChanges(std::uint32_t cookie);

private:
    bool registered(const RegistrationId& id);

    std::mutex mutex_;
    std::set<RegistrationId> registrations_;
};

}  // namespace kv::security
