// The account name of this process's user, looked up once per user id and cached;
// "DisableUserLookup" (non-zero) under the diagnostics key turns lookups off.
#pragma once

#include "platform/com/ComTypes.h"

#include <map>
#include <mutex>
#include <string>

namespace kv::diagnostics {

class UserNameLookup {
public:
    static UserNameLookup& instance();

    // S_OK with the login name (this system has no account domains, so the name stands
    // alone); E_FAIL when lookups are disabled or the account is unknown.
    HRESULT lookup(std::u16string& name);

private:
    UserNameLookup();

    std::mutex mutex_;
    const bool disabled_;
    std::map<unsigned, std::u16string> cache_;  // by user id
};

// The account name of the process's user (see UserNameLookup).
HRESULT LookupUserName(std::u16string& name);

}  // namespace kv::diagnostics
