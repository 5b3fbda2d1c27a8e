// CMuxRouter: fills in the user fields of submitted items and posts them to every
// destination, in one order for all, on the thread that submits them (the transport's),
// so that an item changes threads only once more, to each destination's. The
// destinations are created before the router accepts its first item.
#pragma once

#include "Diagnostics/mux/MuxDestination.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace kv::diagnostics::mux {

// User name to description, bounded; an arbitrary entry goes when it is full. Safe
// between threads.
class UserDescriptionCache {
public:
    explicit UserDescriptionCache(std::size_t size) : size_(size) {}
    // The description as a VT_BSTR, copied into `description`.
    void lookup(const std::u16string& userName, kv::com::Variant& description);

private:
    std::mutex mutex_;
    std::size_t size_;
    // Kept as the value an item takes, so that a hit is one copy.
    std::map<std::u16string, kv::com::Variant> entries_;
};

// "username" (when empty: `processUser`, this process's account, when known) and
// "userdescription" (when VT_EMPTY: the full name) of the item and its children; the
// fields of the item that stay as they are are not copied.
void FillUserFields(UserDescriptionCache& cache, const std::optional<std::u16string>& processUser,
                    CQVXDiagnosticLogItem* item);

// The full name of a "domain\user" (or "user") of this computer from the account
// database, in the form "Full Name [domain\user]"; nullopt when unknown.
std::optional<std::u16string> GetUserFullName(std::u16string_view userName);

class CMuxRouter : private ItemLoader {
public:
    // Reads the adaptor keys, creates their destinations and starts the router thread.
    CMuxRouter();
    ~CMuxRouter() { Shutdown(); }

    // Fills in the items' user fields (a deferred item's once it is made) and posts them to
    // every destination in their order; an item without destinations completes with S_FALSE.
    void PostItems(std::span<const CompletionPtr> completions);
    // Makes deferred items (ItemCompletion) with their user fields.
    const ItemLoader& loader() const { return *this; }
    HRESULT GetAdaptorInfo(const CLSID& clsid, AdaptorInfo& info);
    std::vector<CLSID> GetAdaptorList() const;
    HRESULT SetRoutingMask(const CLSID& clsid, const RoutingMasks& masks);
    void Shutdown();

private:
    kv::com::ComPtr<CQVXDiagnosticLogItem> Load(std::span<const std::uint8_t> stream) const override;
    void WatchAdaptorKeys();
    CMuxDestination* find(const CLSID& clsid) const;

    std::mutex mutex_;  // one order of items for every destination
    MemoryReturn memory_;
    std::vector<std::unique_ptr<CMuxDestination>> destinations_;
    const bool lookups_;
    std::optional<std::u16string> processUser_;
    mutable UserDescriptionCache cache_;
    std::atomic<bool> stopping_{false};
    std::thread watcher_;
};

}  // namespace kv::diagnostics::mux
