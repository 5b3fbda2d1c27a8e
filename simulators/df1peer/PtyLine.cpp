/*
 * Drives a pseudo-terminal as a paced serial line from one thread. Each pass of run() hands over
 * the received bytes that are due, gives the station its tick, writes what the pace allows, then
 * sleeps until the earliest deadline, input or a wake(). send() only fills the queue that run()
 * empties.
 */
#include "simulators/df1peer/PtyLine.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace kv::sim {

PtyLine::PtyLine(Station& station, std::mutex& mutex) : station_(station), mutex_(mutex) {}

PtyLine::~PtyLine() { stop(); }

bool PtyLine::start(speed_t speed)
{
    // Non-blocking, because run() writes with the station's mutex held and must get EAGAIN rather
    // than wait there. If a later step fails, the descriptor stays in master_ for stop() to close.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        return false;
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0)
        return false;
    slave_ = name;
    // Raw settings, so that nothing is changed on the way before the other side opens it.
    termios t{};
    tcgetattr(master_, &t);
    cfmakeraw(&t);
    if (speed)
        cfsetspeed(&t, speed);
    tcsetattr(master_, TCSANOW, &t);
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Set before the thread exists, since run() ends as soon as it finds this false.
    running_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
}

// Call without the station's mutex: it is locked here, and the thread needs it to finish. The
// descriptors are closed only after the join, as run() still polls them. A second call does
// nothing.
void PtyLine::stop()
{
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            running_ = false;
        }
        wake();
        thread_.join();
    }
    if (wake_ >= 0)
        close(wake_);
    if (master_ >= 0)
        close(master_);
    wake_ = master_ = -1;
}

void PtyLine::wake()
{
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(wake_, &one, sizeof one);
}

void PtyLine::send(const std::vector<std::uint8_t>& bytes)
{
    // An idle spell must not count as saved-up time, or the new bytes would leave in a burst. A
    // nextOut_ still ahead is kept, because the last byte is then still crossing.
    if (out_.empty())
        nextOut_ = std::max(nextOut_, Clock::now());
    out_.insert(out_.end(), bytes.begin(), bytes.end());
}

// Looks only at the queue, not at the byte's due time.
bool PtyLine::nextByte(std::uint8_t& byte, bool take)
{
    if (in_.empty())
        return false;
    byte = in_.front().second;
    if (take)
        in_.pop_front();
    return true;
}

void PtyLine::run()
{
    std::unique_lock lock(mutex_);
    bool outBlocked = false;
    while (running_) {
        const auto now = Clock::now();
        // Bytes from the line, released at the pace of the line.
        while (!in_.empty() && in_.front().first <= now) {
            const std::uint8_t b = in_.front().second;
            // Removed before the call, so that nextByte() inside received() sees the byte behind
            // this one.
            in_.pop_front();
            station_.received(b);
        }
        auto next = station_.tick(now, out_.empty());
        // Bytes to the line, as many as the pace allows by now.
        const auto step = station_.byteTime();
        if (!out_.empty()) {
            std::size_t n = out_.size();
            if (step.count())
                n = nextOut_ > now ? 0 : std::min<std::size_t>(n, (now - nextOut_) / step + 1);
            const std::vector<std::uint8_t> chunk(out_.begin(), out_.begin() + static_cast<long>(n));
            const ssize_t w = n ? write(master_, chunk.data(), chunk.size()) : 0;
            outBlocked = n && w < 0 && errno == EAGAIN;
            if (w > 0) {
                station_.crossed(static_cast<std::size_t>(w));
                out_.erase(out_.begin(), out_.begin() + w);
                nextOut_ += step * w;
            }
            if (out_.empty())
                continue;  // the station may have waited for this
        }

        // Sleep until something is due or arrives.
        if (!in_.empty())
            next = std::min(next, in_.front().first);
        // When the terminal is full, nextOut_ is already past and would make the loop spin;
        // POLLOUT wakes it instead.
        if (!out_.empty() && !outBlocked)
            next = std::min(next, nextOut_);
        int timeout = -1;
        if (next != Clock::time_point::max())
            timeout = static_cast<int>(std::max<long long>(
                0, std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count()));
        lock.unlock();
        pollfd fds[2] = {{master_, static_cast<short>(POLLIN | (outBlocked ? POLLOUT : 0)), 0}, {wake_, POLLIN, 0}};
        // A wake() that comes between the unlock and this call is not lost: the eventfd stays
        // readable until it is read.
        const int ready = poll(fds, 2, timeout);
        lock.lock();
        if (ready <= 0)
            continue;
        if (fds[1].revents & POLLIN) {
            std::uint64_t v;
            [[maybe_unused]] auto r = read(wake_, &v, sizeof v);
        }
        if (fds[0].revents & POLLIN) {
            std::uint8_t buf[512];
            const ssize_t n = read(master_, buf, sizeof buf);
            // Bytes the station does not hear are still read, and so leave the terminal's buffer.
            if (n > 0 && station_.hears()) {
                const auto t = Clock::now();
                station_.crossed(static_cast<std::size_t>(n));
                for (ssize_t i = 0; i < n; ++i) {
                    // Bytes read together are spread out again: three at time 0 on an idle line
                    // with 1 ms steps are due at 1, 2 and 3 ms.
                    lastIn_ = std::max(lastIn_, t) + step;
                    in_.emplace_back(lastIn_, buf[i]);
                }
            }
        } else if (fds[0].revents & POLLHUP) {
            // The other side is closed: wait for it to come back without spinning.
            lock.unlock();
            // Polls only the wake descriptor, because poll reports a hangup at once whether asked
            // or not. wake() still cuts the 20 ms short.
            poll(fds + 1, 1, 20);
            lock.lock();
        }
    }
}

}  // namespace kv::sim
