// The console jobs' turns at the protocol drivers. A driver library is loaded once per
// process whatever number of controls load it, and every driver but the multi-instance ZMT
// build keeps its state library-wide and serves one device at a time. The jobs of such a
// driver therefore take turns, each from loading the driver until its device's run has been
// judged, while the jobs of other drivers go on beside them.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>

namespace kv::app {

class DriverTurns {
public:
    // A job's turn at one driver: when it ends, the job lets the driver go and the turn
    // passes on. Empty for a driver that serves several devices at once.
    class Turn {
    public:
        Turn() = default;
        Turn(Turn&& other) noexcept;
        Turn& operator=(Turn&&) = delete;
        ~Turn();

    private:
        friend class DriverTurns;
        Turn(DriverTurns* owner, std::string key, std::function<void()> letGo)
            : owner_(owner), key_(std::move(key)), letGo_(std::move(letGo))
        {
        }
        DriverTurns* owner_ = nullptr;
        std::string key_;
        std::function<void()> letGo_;
    };

    // Waits until no other job has a turn at `driverName` (without case: the library is
    // found without case) and takes it; at once for a driver that serves several devices.
    // `letGo` (may be empty) ends the job's use of the driver at the end of the turn.
    Turn take(const std::string& driverName, std::function<void()> letGo);

private:
    void giveBack(const std::string& key);

    std::mutex lock_;
    std::condition_variable given_;
    std::set<std::string> taken_;
};

}  // namespace kv::app
