/*
 * Finds the login name of the process's effective user and keeps it per user id. One shared
 * instance, built on first use, reads the disabling setting at that moment only, and a mutex
 * guards its cache.
 */
#include "Diagnostics/core/UserNameLookup.h"

#include "Diagnostics/core/DiagnosticsKey.h"
#include "platform/text/Utf.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace kv::diagnostics {

UserNameLookup::UserNameLookup() : disabled_(readDword(kDisableUserLookup) != 0) {}

UserNameLookup& UserNameLookup::instance()
{
    static UserNameLookup lookup;
    return lookup;
}

HRESULT UserNameLookup::lookup(std::u16string& name)
{
    if (disabled_)
        return E_FAIL;
    // Asked on each call, so a changed effective user gets an entry of its own.
    const uid_t uid = ::geteuid();
    std::lock_guard lock(mutex_);
    auto it = cache_.find(uid);
    if (it == cache_.end()) {
        passwd entry{};
        passwd* found = nullptr;
        // An account entry too large for this buffer counts as a failed lookup.
        std::vector<char> buffer(16384);
        std::u16string text;
        if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
            text = kv::text::utf8ToUtf16(found->pw_name);
        it = cache_.emplace(uid, std::move(text)).first;
        if (it->second.empty())
            return E_FAIL;  // a failed lookup is cached as an empty name
    }
    name = it->second;
    return S_OK;
}

HRESULT LookupUserName(std::u16string& name)
{
    return UserNameLookup::instance().lookup(name);
}

}  // namespace kv::diagnostics
