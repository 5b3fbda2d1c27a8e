// The thread that watches an open port and runs a handler, on that thread, when
// characters arrive, when the transmit queue has emptied after a write, when the
// watcher's one-shot timer is due, or when another thread wakes it. It never spins:
// it blocks in poll() until one of those can have happened.
#pragma once

#include "platform/serial/ComPort.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace kv::serial {

class PortWatcher {
public:
    // HangUp comes once, when the device has gone (POLLHUP or POLLERR, as when the other end
    // of a pseudo-terminal closes or a USB adapter is unplugged); the port is not read again.
    enum Events : std::uint32_t { RxChar = 0x0001, TxEmpty = 0x0004, Timer = 0x0100, Wake = 0x0200, HangUp = 0x0400 };
    using Clock = std::chrono::steady_clock;
    using Handler = std::function<void(std::uint32_t events)>;

    PortWatcher() = default;
    ~PortWatcher() { stop(); }
    PortWatcher(const PortWatcher&) = delete;
    PortWatcher& operator=(const PortWatcher&) = delete;

    // False when the thread could not be started.
    bool start(ComPort& port, Handler handler);
    // Ends the thread and waits for it; not from the handler.
    void stop();
    bool running() const { return thread_.joinable(); }

    void wake();
    // Starts (or with no value stops) the one-shot timer.
    void setTimer(std::optional<std::chrono::milliseconds> after);
    // Reports TxEmpty once the port's transmit queue has emptied.
    void watchTxEmpty();

private:
    void run();
    int pollTimeout(Clock::time_point now);

    ComPort* port_ = nullptr;
    Handler handler_;
    std::thread thread_;
    std::atomic<bool> run_{false};
    int wakeFd_ = -1;
    std::mutex mutex_;
    std::optional<Clock::time_point> deadline_;
    bool txWatch_ = false;
};

}  // namespace kv::serial
