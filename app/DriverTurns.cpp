/*
 * Keeps the names of drivers with a turn in a set: take waits for its name to leave it, and the
 * returned Turn removes the name when destroyed.
 */
#include "app/DriverTurns.h"

#include "app/Catalog.h"

#include "platform/text/NoCase.h"

namespace kv::app {

DriverTurns::Turn::Turn(Turn&& other) noexcept
    : owner_(other.owner_), key_(std::move(other.key_)), letGo_(std::move(other.letGo_))
{
    // The emptied source gives nothing back, so a moved turn ends once.
    other.owner_ = nullptr;
}

DriverTurns::Turn::~Turn()
{
    if (!owner_)
        return;
    // Let go first: such a driver may refuse a second host while the first holds it.
    if (letGo_)
        letGo_();
    owner_->giveBack(key_);
}

DriverTurns::Turn DriverTurns::take(const std::string& driverName, std::function<void()> letGo)
{
    if (isZmtDriver(driverName))
        return {};
    std::string key = kv::text::upperNoCase(driverName);
    std::unique_lock guard(lock_);
    given_.wait(guard, [&] { return !taken_.contains(key); });
    taken_.insert(key);
    return {this, std::move(key), std::move(letGo)};
}

void DriverTurns::giveBack(const std::string& key)
{
    {
        std::lock_guard guard(lock_);
        taken_.erase(key);
    }
    // Jobs waiting for different drivers share this condition; waking just one could pick a job
    // whose driver is still taken.
    given_.notify_all();
}

}  // namespace kv::app
