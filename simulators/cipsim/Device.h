// One simulated device behind the adapter, chosen by its route: its message router sends
// each request to the Identity object or the flash-update class, after the fault table
// has had its say. After a Reset the device is unreachable for its offline time and then
// reports extended device status 1 (update in progress) for its busy time.
#pragma once

#include "simulators/cipsim/FaultTable.h"
#include "simulators/cipsim/FlashUpdateObject.h"
#include "simulators/cipsim/IdentityObject.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace kv::cipsim {

struct DeviceConfig {
    // Port segments (port, link address per hop) that select the device; empty for the
    // adapter's own device.
    std::vector<std::uint8_t> route;
    std::vector<IdentityConfig> identities{IdentityConfig{}};
    FlashConfig flash;
    std::chrono::milliseconds offlineTime{0};
    std::chrono::milliseconds busyTime{0};
    // The revision every identity instance reports after a reset that follows an accepted
    // image, as new firmware would; none keeps the configured revisions.
    std::optional<Revision> revisionAfterUpdate;
};

struct RequestRecord {
    std::uint8_t service;
    std::optional<std::uint32_t> classId, instance, attribute;
    bool connected;
};

class Device {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::uint32_t kMessageRouterClass = 2;

    explicit Device(DeviceConfig config);

    const std::vector<std::uint8_t>& route() const { return config_.route; }
    // False while the device is offline after a reset.
    bool reachable() const;
    // When the device comes back after its last reset; now when it was never reset.
    Clock::time_point reachableAt() const;
    Reply handle(const Request& request, bool connected);

    FaultTable& faults() { return faults_; }
    FlashUpdateObject& flash() { return flash_; }
    std::vector<RequestRecord> requests() const;
    // Waits until the device has received `count` requests in all, at most `timeout`.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
    unsigned resets() const;

private:
    std::optional<std::uint16_t> startingStatus() const;
    std::optional<Revision> revision() const;

    const DeviceConfig config_;
    IdentityObject identity_;
    FlashUpdateObject flash_;
    FaultTable faults_;
    mutable std::mutex mutex_;
    mutable std::condition_variable received_;
    std::optional<Clock::time_point> resetAt_;
    std::optional<Revision> revision_;
    unsigned resets_ = 0;
    std::vector<RequestRecord> requests_;
};

}  // namespace kv::cipsim
