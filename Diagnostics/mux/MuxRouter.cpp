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
    passwd entry{}, *found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwnam_r(login.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_gecos)
        return std::nullopt;
    std::string full(found->pw_gecos);
    full = full.substr(0, full.find(','));
    if (full.empty())
        return std::nullopt;
    return kv::text::utf8ToUtf16(full) + u" [" + std::u16string(userName) + u"]";
}

std::u16string UserDescriptionCache::lookup(const std::u16string& userName)
{
    if (auto it = entries_.find(userName); it != entries_.end())
        return it->second;
    std::u16string text;
    try {
        if (auto full = GetUserFullName(userName)) {
            text = *full;
        } else {
            const auto slash = userName.rfind(u'\\');
            const std::u16string account = slash == std::u16string::npos ? userName : userName.substr(slash + 1);
            if (kv::text::upperNoCase(userName).find(u"NT AUTHORITY") == std::u16string::npos && account != ComputerName() + u"$")
                text = u"Unable to get full user name for " + userName;
        }
    } catch (const std::exception&) {
        text.clear();
    }
    entries_[userName] = text;
    if (entries_.size() > size_)
        entries_.erase(entries_.begin());
    return text;
}

void FillUserFields(UserDescriptionCache& cache, CQVXDiagnosticLogItem* item)
{
    IUnknown* first = nullptr;
    item->GetChild(&first);
    ComPtr<IUnknown> child;
    child.attach(first);
    if (CQVXDiagnosticLogItem* c = ItemImplementation(child.get())) {
        FillUserFields(cache, c);
        item->SetChild(child.get());
    }
    Bstr userField(u"username"), descriptionField(u"userdescription");
    Variant user, description;
    item->GetParam(userField.get(), &user);
    std::u16string name = user.vt == VT_BSTR && user.bstrVal ? std::u16string(user.bstrVal, SysStringLen(user.bstrVal)) : u"";
    if (name.empty()) {
        std::u16string account;
        if (SUCCEEDED(LookupUserName(account))) {
            name = ComputerName() + u"\\" + account;
            item->PutParam(userField.get(), Variant(std::u16string_view(name)));
        }
    }
    item->GetParam(descriptionField.get(), &description);
    if (description.vt == VT_EMPTY && !name.empty())
        item->PutParam(descriptionField.get(), Variant(std::u16string_view(cache.lookup(name))));
}

CMuxRouter::CMuxRouter() : queue_(readDword(kDestinationQueueLimit))
{
    const std::uint32_t limit = readDword(kDestinationQueueLimit);
    for (const auto& key : readAdaptorKeys())
        destinations_.push_back(std::make_unique<CMuxDestination>(key, limit));
    thread_ = std::thread([this] { RouterLoop(); });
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
    while (!stopping_) {
        // The time-out only lets the thread see the stop.
        if (watcher.wait(std::chrono::milliseconds(200)))
            for (auto& d : destinations_)
                d->KeyChanged();
    }
}

HRESULT CMuxRouter::PostItem(const CompletionPtr& completion)
{
    std::lock_guard lock(mutex_);
    if (destinations_.empty()) {
        completion->Complete(S_FALSE);
        return S_OK;
    }
    if (FAILED(queue_.EnqueueItem(completion))) {
        completion->Complete(E_FAIL);
        return E_FAIL;
    }
    itemEvent_.set();
    return S_OK;
}

void CMuxRouter::RouterLoop()
{
    const bool lookups = readDword(kDisableUserLookup) == 0;
    UserDescriptionCache cache(readDword(kUserLookupCacheSize));
    kv::threads::Event* events[] = {&stopEvent_, &itemEvent_};
    for (;;) {
        const auto woke = kv::threads::waitAny(events);
        for (auto& completion : queue_.TakeAll()) {
            if (lookups)
                FillUserFields(cache, completion->item());
            std::lock_guard lock(mutex_);
            completion->SetPending(static_cast<long>(destinations_.size()));
            for (auto& d : destinations_)
                d->PostItem(completion);
        }
        if (!woke || *woke == 0)
            return;
    }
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
    if (stopping_.exchange(true))
        return;
    stopEvent_.set();
    if (thread_.joinable())
        thread_.join();
    if (watcher_.joinable())
        watcher_.join();
    for (auto& d : destinations_)
        d->Stop();
    for (auto& d : destinations_)
        d->Join();
    destinations_.clear();
    queue_.FailAll();
}

}  // namespace kv::diagnostics::mux
