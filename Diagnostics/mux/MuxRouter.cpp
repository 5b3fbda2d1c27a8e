/*
 * Completes the user fields of submitted items and hands each batch to all destinations under one
 * lock, so that they all see the same order. Items that arrive already built get their fields in
 * PostItems; deferred ones get them in Load, on the thread of the destination that first asks for
 * the item. Both ways share the description cache, which has its own lock. The list of
 * destinations is filled in the constructor and stays unchanged until Shutdown, which lets the
 * watcher thread and the lookups by class read it without the router's lock.
 */
#include "Diagnostics/mux/MuxRouter.h"

#include "Diagnostics/core/QVXDiagnosticLog.h"
#include "Diagnostics/core/UserNameLookup.h"
#include "platform/text/NoCase.h"
#include "platform/text/Utf.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>

namespace kv::diagnostics::mux {

using kv::com::Bstr;
using kv::com::ComPtr;
using kv::com::Variant;

namespace {

using kv::text::equalsNoCase;

}  // namespace

std::optional<std::u16string> GetUserFullName(std::u16string_view userName)
{
    // The name is split at the first backslash and the user part ends at a second one: "PC\op\x"
    // gives domain "PC" and user "op". The brackets of the result still show the whole name.
    std::u16string_view domain, user = userName;
    if (const auto slash = userName.find(u'\\'); slash != std::u16string_view::npos) {
        domain = userName.substr(0, slash);
        user = userName.substr(slash + 1);
        if (const auto more = user.find(u'\\'); more != std::u16string_view::npos)
            user = user.substr(0, more);
    }
    // Only accounts of this computer are known here.
    if (domain.size() > 15 || user.empty() || user.size() > 256 || (!domain.empty() && !equalsNoCase(domain, ComputerName())))
        return std::nullopt;
    const std::string login = kv::text::utf16ToUtf8(user);
    // A missing account is reported as success with a null `found`, so both are checked. The
    // strings of `entry` lie in `buffer`, which must live until the full name has been copied.
    passwd entry{}, *found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwnam_r(login.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_gecos)
        return std::nullopt;
    std::string full(found->pw_gecos);
    // The account's comment field is a comma-separated list that starts with the full name:
    // "Operator,Desk 4" for "PC\op" becomes "Operator [PC\op]".
    full = full.substr(0, full.find(','));
    if (full.empty())
        return std::nullopt;
    return kv::text::utf8ToUtf16(full) + u" [" + std::u16string(userName) + u"]";
}

void UserDescriptionCache::lookup(const std::u16string& userName, Variant& description)
{
    // Held during the account lookup as well, so threads asking for the same new name look it up
    // once.
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(userName); it != entries_.end()) {
        description = it->second;
        return;
    }
    std::u16string text;
    try {
        if (auto full = GetUserFullName(userName)) {
            text = *full;
        } else {
            const auto slash = userName.rfind(u'\\');
            const std::u16string account = slash == std::u16string::npos ? userName : userName.substr(slash + 1);
            // Names containing "NT AUTHORITY" in any case, and the computer's own name followed by
            // "$", get an empty description instead of the failure text.
            if (kv::text::upperNoCase(userName).find(u"NT AUTHORITY") == std::u16string::npos && account != ComputerName() + u"$")
                text = u"Unable to get full user name for " + userName;
        }
    } catch (const std::exception&) {
        // The empty text is cached like any other result, so a failing lookup is not repeated
        // while its entry lasts.
        text.clear();
    }
    description = Variant(std::u16string_view(text));
    entries_[userName] = description;
    // The entry first in name order goes, which may be the one just added; `description` is
    // already set by then. With a size of 0 nothing stays cached.
    if (entries_.size() > size_)
        entries_.erase(entries_.begin());
}

void FillUserFields(UserDescriptionCache& cache, const std::optional<std::u16string>& processUser,
                    CQVXDiagnosticLogItem* item)
{
    // Children are completed from the innermost outwards, so that each parent takes back a child
    // whose own chain is done.
    if (auto child = item->ChildItem()) {
        FillUserFields(cache, processUser, child.get());
        item->ReplaceChild(*child);
    }
    item->UpdateUserFields([&](std::u16string& user, Variant& description) {
        bool changed = false;
        // The name comes first because the description is looked up by it: an item with neither
        // gets both in one pass.
        if (user.empty() && processUser) {
            user = *processUser;
            changed = true;
        }
        if (description.vt == VT_EMPTY && !user.empty()) {
            cache.lookup(user, description);
            changed = true;
        }
        return changed;
    });
}

namespace {

// "computer\account" of this process's user; the account does not change while it runs.
std::optional<std::u16string> ProcessUser()
{
    std::u16string account;
    if (FAILED(LookupUserName(account)))
        return std::nullopt;
    return ComputerName() + u"\\" + account;
}

}  // namespace

// The watcher thread starts last because it walks the list of destinations without a lock.
CMuxRouter::CMuxRouter()
    : lookups_(readDword(kDisableUserLookup) == 0), processUser_(lookups_ ? ProcessUser() : std::nullopt),
      cache_(readDword(kUserLookupCacheSize))
{
    const std::uint32_t limit = readDword(kDestinationQueueLimit);
    const std::size_t byteLimit = readDword(kDestinationQueueByteLimit);
    for (const auto& key : readAdaptorKeys())
        destinations_.push_back(std::make_unique<CMuxDestination>(key, limit, byteLimit, memory_));
    watcher_ = std::thread([this] { WatchAdaptorKeys(); });
}

void CMuxRouter::WatchAdaptorKeys()
{
    kv::registry::Key adaptors;
    std::string path(kDiagnosticsKey);
    path += "\\";
    path += kAdaptorsSubKey;
    if (kv::registry::Key::open(kv::registry::Hive::LocalMachine, path, adaptors) != kv::registry::ERROR_SUCCESS)
        return;
    kv::registry::Watcher watcher(adaptors, true);
    // The watcher does not say which key changed, so each destination is told.
    while (!stopping_) {
        // The time-out only lets the thread see the stop.
        if (watcher.wait(std::chrono::milliseconds(200)))
            for (auto& d : destinations_)
                d->KeyChanged();
    }
}

void CMuxRouter::PostItems(std::span<const CompletionPtr> completions)
{
    // This is the submitting thread, the one meant to free the finished items.
    memory_.releaseRetired();
    // Done before the items are posted, while no destination can be reading them. Asking a
    // deferred item for its content would build it here, so those are left to Load.
    if (lookups_)
        for (const auto& completion : completions)
            if (!completion->deferred())
                FillUserFields(cache_, processUser_, completion->item());
    // Woken once the lock is let go, so that the wake-up does not hold up other submitters.
    std::vector<CMuxDestination*> waiting;
    {
        std::lock_guard lock(mutex_);
        // Also the case after Shutdown. Completing the items releases a submitter that waits for a
        // result.
        if (destinations_.empty()) {
            for (const auto& completion : completions)
                completion->Complete(S_FALSE);
            return;
        }
        // The count must stand before the first queue gets the item: a destination may answer at
        // once, and with 3 destinations a count still at 1 would end the item after the first
        // answer.
        for (const auto& completion : completions)
            completion->SetPending(static_cast<long>(destinations_.size()));
        for (auto& d : destinations_)
            if (d->PostItems(completions))
                waiting.push_back(d.get());
    }
    for (CMuxDestination* d : waiting)
        d->Wake();
}

kv::com::ComPtr<CQVXDiagnosticLogItem> CMuxRouter::Load(std::span<const std::uint8_t> stream) const
{
    ComPtr<CQVXDiagnosticLogItem> item;
    if (FAILED(kv::com::tryMake(item)) || FAILED(item->LoadBytes(stream)))
        return nullptr;
    if (lookups_)
        FillUserFields(cache_, processUser_, item.get());
    return item;
}

CMuxDestination* CMuxRouter::find(const CLSID& clsid) const
{
    for (const auto& d : destinations_)
        if (d->clsid() == clsid)
            return d.get();
    return nullptr;
}

HRESULT CMuxRouter::GetAdaptorInfo(const CLSID& clsid, AdaptorInfo& info)
{
    CMuxDestination* d = find(clsid);
    return d ? d->BuildAdaptorInfo(info) : E_FAIL;
}

std::vector<CLSID> CMuxRouter::GetAdaptorList() const
{
    std::vector<CLSID> list;
    for (const auto& d : destinations_)
        list.push_back(d->clsid());
    return list;
}

HRESULT CMuxRouter::SetRoutingMask(const CLSID& clsid, const RoutingMasks& masks)
{
    CMuxDestination* d = find(clsid);
    return d ? d->SetRoutingMask(masks) : E_INVALIDARG;
}

void CMuxRouter::Shutdown()
{
    // The destructor calls this again after an explicit shutdown; the second call returns here.
    if (stopping_.exchange(true))
        return;
    // The watcher must be gone before the list is cleared; it notices the stop within about 200
    // ms.
    if (watcher_.joinable())
        watcher_.join();
    // All are told to stop before any is joined, so that they wind down at the same time.
    for (auto& d : destinations_)
        d->Stop();
    for (auto& d : destinations_)
        d->Join();
    std::lock_guard lock(mutex_);
    destinations_.clear();
}

}  // namespace kv::diagnostics::mux
