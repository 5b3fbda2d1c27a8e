/*
 * One thread sleeps in poll() on the port and on an eventfd, gathers what became due into a bit
 * mask and passes it to the handler in a single call. The deadline and the transmit watch are
 * shared under mutex_; another thread that changes them writes the eventfd, so that the sleep
 * length is worked out again. The port must outlive the thread, which stop() joins.
 */
#include "platform/serial/PortWatcher.h"

#include <algorithm>
#include <climits>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace kv::serial {

namespace {
// How often an emptying transmit queue is looked at.
constexpr int kTxCheckMs = 2;
}  // namespace

bool PortWatcher::start(ComPort& port, Handler handler)
{
    // An earlier thread has to end first, since run() uses port_ and handler_ without a lock.
    stop();
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0)
        return false;
    port_ = &port;
    handler_ = std::move(handler);
    run_ = true;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        run_ = false;
        ::close(wakeFd_);
        wakeFd_ = -1;
        return false;
    }
    return true;
}

void PortWatcher::stop()
{
    if (!thread_.joinable())
        return;
    // Cleared before the wake-up so that the woken thread sees it and leaves; the eventfd is
    // closed after the join because the loop polls it until then.
    run_ = false;
    wake();
    thread_.join();
    ::close(wakeFd_);
    wakeFd_ = -1;
    std::lock_guard lock(mutex_);
    deadline_.reset();
    txWatch_ = false;
}

void PortWatcher::wake()
{
    if (wakeFd_ >= 0) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
    }
}

void PortWatcher::setTimer(std::optional<std::chrono::milliseconds> after)
{
    {
        std::lock_guard lock(mutex_);
        deadline_ = after ? std::optional(Clock::now() + *after) : std::nullopt;
    }
    // The handler's own thread needs no wake-up: run() computes a new timeout once the handler
    // returns.
    if (std::this_thread::get_id() != thread_.get_id())
        wake();
}

void PortWatcher::watchTxEmpty()
{
    {
        std::lock_guard lock(mutex_);
        txWatch_ = true;
    }
    if (std::this_thread::get_id() != thread_.get_id())
        wake();
}

int PortWatcher::pollTimeout(Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    // -1 blocks without limit. Rounding up keeps 0.4 ms from becoming 0, which would spin until
    // the deadline; with 10 ms left and a transmit watch the result is 2.
    long long ms = -1;
    if (deadline_) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - now).count();
        ms = std::max<long long>(left, 0);
    }
    if (txWatch_)
        ms = ms < 0 ? kTxCheckMs : std::min<long long>(ms, kTxCheckMs);
    return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

void PortWatcher::run()
{
    // A hung-up device reports POLLHUP (often with POLLIN, and reads give 0 bytes) for as
    // long as it stays open, so it is not polled again: no transmit queue empties either.
    bool hungUp = false;
    while (run_) {
        if (hungUp) {
            std::lock_guard lock(mutex_);
            txWatch_ = false;
        }
        int timeout = pollTimeout(Clock::now());
        // poll() ignores a negative descriptor, while a hung-up one would end each wait at once.
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {hungUp ? -1 : port_->fd(), POLLIN, 0}};
        int n = poll(fds, 2, timeout);
        if (!run_)
            break;
        std::uint32_t events = 0;
        if (n > 0 && (fds[0].revents & POLLIN)) {
            std::uint64_t count;
            [[maybe_unused]] auto r = ::read(wakeFd_, &count, sizeof count);
            events |= Wake;
        }
        if (n > 0 && (fds[1].revents & POLLIN))
            events |= RxChar;
        if (n > 0 && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))) {
            hungUp = true;
            events |= HangUp;
        }
        {
            std::unique_lock lock(mutex_);
            bool checkTx = txWatch_;
            // The port is queried without the lock, so txWatch_ is tested again afterwards.
            lock.unlock();
            bool empty = checkTx && port_->checkTxEmpty();
            lock.lock();
            if (empty && txWatch_) {
                txWatch_ = false;
                events |= TxEmpty;
            }
            if (deadline_ && Clock::now() >= *deadline_) {
                // Cleared before the handler runs, so that the handler can set the next timer.
                deadline_.reset();
                events |= Timer;
            }
        }
        if (events)
            handler_(events);
    }
}

}  // namespace kv::serial
