// CMuxRouter: takes the submitted items from its queue on its own thread, fills in
// their user fields and posts each to every destination, in one order for all. The
// destinations are created before the router accepts its first item.
#pragma once

#include "Diagnostics/mux/MuxDestination.h"

#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace kv::diagnostics::mux {

// User name to description, bounded; an arbitrary entry goes when it is full.
class UserDescriptionCache {
public:
    explicit UserDescriptionCache(std::size_t size) : size_(size) {}
    std::u16string lookup(const std::u16string& userName);

private:
    std::size_t size_;
    std::map<std::u16string, std::u16string> entries_;
};

// "username" (when empty: this process's account) and "userdescription" (when VT_EMPTY:
// the full name) of the item and its children.
void FillUserFields(UserDescriptionCache& cache, CQVXDiagnosticLogItem* item);

// The full name of a "domain\user" (or "user") of this computer from the account
// database, in the form "Full Name [domain\user]"; nullopt when unknown.
std::optional<std::u16string> GetUserFullName(std::u16string_view userName);

class CMuxRouter {
public:
    // Reads the adaptor keys, creates their destinations and starts the router thread.
    CMuxRouter();
    ~CMuxRouter() { Shutdown(); }

    // S_OK; the failure with which the item completed when it was refused.
    HRESULT PostItem(const CompletionPtr& completion);
    HRESULT GetAdaptorInfo(const CLSID& clsid, AdaptorInfo& info);
    std::vector<CLSID> GetAdaptorList() const;
    HRESULT SetRoutingMask(const CLSID& clsid, const RoutingMasks& masks);
    void Shutdown();

private:
    void RouterLoop();
    void WatchAdaptorKeys();
    CMuxDestination* find(const CLSID& clsid) const;

    std::mutex mutex_;
    std::vector<std::unique_ptr<CMuxDestination>> destinations_;
    CMuxQueue queue_;
    kv::threads::Event itemEvent_{kv::threads::Event::Reset::Auto};
    kv::threads::Event stopEvent_{kv::threads::Event::Reset::Manual};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::thread watcher_;
};

}  // namespace kv::diagnostics::mux
