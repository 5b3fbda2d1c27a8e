#include "simulators/df1peer/VantorController.h"

#include "simulators/df1peer/Df1Peer.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

namespace kv::sim {

namespace {

constexpr std::uint8_t kDle = 0x10, kStx = 0x02, kEtx = 0x03, kEnq = 0x05, kAck = 0x06, kNak = 0x15;
using Clock = std::chrono::steady_clock;

struct Speed {
    std::uint32_t baud;
    speed_t constant;
    std::uint8_t code;
};
constexpr Speed kSpeeds[] = {{38400, B38400, 8}, {19200, B19200, 7}, {9600, B9600, 6}, {4800, B4800, 5},
                             {2400, B2400, 4},   {1200, B1200, 3},   {600, B600, 2},   {300, B300, 1}};

std::uint32_t baudOfCode(std::uint8_t code)
{
    for (const Speed& s : kSpeeds)
        if (s.code == code)
            return s.baud;
    return 0;
}

std::uint32_t le(const std::vector<std::uint8_t>& b, std::size_t at, int bytes)
{
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    return v;
}

void wakeUp(int fd)
{
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(fd, &one, sizeof one);
}

}  // namespace

std::uint8_t VantorController::speedCode(std::uint32_t baud)
{
    for (const Speed& s : kSpeeds)
        if (s.baud == baud)
            return s.code;
    return 0;
}

VantorController::VantorController(VantorConfig config)
    : config_(std::move(config)), speed_(config_.speed), revision_(config_.revision), subrevision_(config_.subrevision)
{
}

VantorController::~VantorController() { stop(); }

bool VantorController::start()
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        return false;
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0)
        return false;
    slave_ = name;
    // Raw at the home speed, so that a port opened without settings finds the controller.
    termios t{};
    tcgetattr(master_, &t);
    cfmakeraw(&t);
    for (const Speed& s : kSpeeds)
        if (s.baud == config_.speed)
            cfsetspeed(&t, s.constant);
    tcsetattr(master_, TCSANOW, &t);
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    running_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
}

void VantorController::stop()
{
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            running_ = false;
        }
        wakeUp(wake_);
        thread_.join();
    }
    if (wake_ >= 0)
        close(wake_);
    if (master_ >= 0)
        close(master_);
    wake_ = master_ = -1;
}

void VantorController::refuseFlashMode(std::uint8_t extendedStatus)
{
    std::lock_guard lock(mutex_);
    refuseExt_ = extendedStatus;
}

bool VantorController::inFlashMode() const
{
    std::lock_guard lock(mutex_);
    return flashMode_;
}

bool VantorController::waitUntilRunning(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return !flashMode_; });
}

std::uint32_t VantorController::speed() const
{
    std::lock_guard lock(mutex_);
    return speed_;
}

std::vector<VantorController::Request> VantorController::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

std::uint64_t VantorController::lineBytes() const
{
    std::lock_guard lock(mutex_);
    return lineBytes_;
}

std::vector<std::uint8_t> VantorController::flash(std::uint32_t address, std::size_t size) const
{
    std::lock_guard lock(mutex_);
    Bytes out(size, 0xFF);
    for (auto it = flash_.lower_bound(address); it != flash_.end() && it->first - address < size; ++it)
        out[it->first - address] = it->second;
    return out;
}

bool VantorController::waitFor(const std::function<bool(const std::vector<Request>&)>& done,
                               std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(requests_); });
}

std::uint32_t VantorController::lineSpeed() const
{
    termios t{};
    if (tcgetattr(master_, &t) != 0)
        return 0;
    const speed_t s = cfgetospeed(&t);
    for (const Speed& entry : kSpeeds)
        if (entry.constant == s)
            return entry.baud;
    return 0;
}

std::chrono::nanoseconds VantorController::byteTime() const
{
    return config_.pace ? std::chrono::nanoseconds(10'000'000'000LL / speed_) : std::chrono::nanoseconds(0);
}

VantorController::Bytes VantorController::frame(const Bytes& body) const
{
    Bytes out{kDle, kStx};
    for (std::uint8_t b : body) {
        out.push_back(b);
        if (b == kDle)
            out.push_back(kDle);
    }
    out.push_back(kDle);
    out.push_back(kEtx);
    if (flashMode_) {
        out.push_back(Df1Peer::bcc(body));
    } else {
        const std::uint16_t c = Df1Peer::crc(body);
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return out;
}

void VantorController::send(const Bytes& bytes)
{
    if (out_.empty())
        nextOut_ = std::max(nextOut_, Clock::now());
    out_.insert(out_.end(), bytes.begin(), bytes.end());
}

void VantorController::run()
{
    std::unique_lock lock(mutex_);
    bool outBlocked = false;
    while (running_) {
        // What waited for the last reply to be out on the line.
        if (out_.empty() && after_ != After::Nothing) {
            if (after_ == After::Flash) {
                flashMode_ = true;
            } else if (after_ == After::ChangeSpeed) {
                speed_ = baudOfCode(pendingSpeedCode_);
            } else if (after_ == After::Restart) {
                flashMode_ = false;
                speed_ = config_.speed;
                segment_.clear();
                if (programmed_) {
                    revision_ = targetRevision_;
                    subrevision_ = targetSubrevision_;
                    programmed_ = false;
                }
            }
            after_ = After::Nothing;
            changed_.notify_all();
        }
        auto now = Clock::now();
        while (!in_.empty() && in_.front().first <= now) {
            const std::uint8_t b = in_.front().second;
            in_.pop_front();
            receive(b);
        }
        if (!out_.empty()) {
            std::size_t n = out_.size();
            const auto step = byteTime();
            if (step.count())
                n = nextOut_ > now ? 0 : std::min<std::size_t>(n, (now - nextOut_) / step + 1);
            const Bytes chunk(out_.begin(), out_.begin() + static_cast<long>(n));
            const ssize_t w = n ? write(master_, chunk.data(), chunk.size()) : 0;
            outBlocked = n && w < 0 && errno == EAGAIN;
            if (w > 0) {
                lineBytes_ += static_cast<std::uint64_t>(w);
                out_.erase(out_.begin(), out_.begin() + w);
                nextOut_ += step * w;
            }
            if (out_.empty() && after_ != After::Nothing)
                continue;
        }

        auto next = Clock::time_point::max();
        if (!in_.empty())
            next = std::min(next, in_.front().first);
        if (!out_.empty() && !outBlocked)
            next = std::min(next, nextOut_);
        int timeout = -1;
        if (next != Clock::time_point::max())
            timeout = static_cast<int>(std::max<long long>(
                0, std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count()));
        lock.unlock();
        pollfd fds[2] = {{master_, static_cast<short>(POLLIN | (outBlocked ? POLLOUT : 0)), 0}, {wake_, POLLIN, 0}};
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
            // At another speed than the controller's, what arrives is noise to it.
            if (n > 0 && lineSpeed() == speed_) {
                const auto t = Clock::now();
                lineBytes_ += static_cast<std::uint64_t>(n);
                for (ssize_t i = 0; i < n; ++i) {
                    lastIn_ = std::max(lastIn_, t) + byteTime();
                    in_.emplace_back(lastIn_, buf[i]);
                }
            }
        } else if (fds[0].revents & POLLHUP) {
            // The driver's side is closed: wait for it to come back without spinning.
            lock.unlock();
            poll(fds + 1, 1, 20);
            lock.lock();
        }
    }
}

void VantorController::receive(std::uint8_t b)
{
    switch (rx_) {
    case Rx::Idle:
        if (b == kDle)
            rx_ = Rx::Dle;
        return;
    case Rx::Dle:
        rx_ = Rx::Idle;
        if (b == kStx) {
            body_.clear();
            rx_ = Rx::Body;
        } else if (b == kEnq) {
            send({kDle, lastControl_});
        }
        return;
    case Rx::Body:
        if (b == kDle)
            rx_ = Rx::BodyDle;
        else
            body_.push_back(b);
        return;
    case Rx::BodyDle:
        if (b == kDle) {
            body_.push_back(b);
            rx_ = Rx::Body;
        } else if (b == kEtx) {
            check_.clear();
            rx_ = Rx::Check;
        } else {
            rx_ = Rx::Idle;
            frameDone(false, false);
        }
        return;
    case Rx::Check:
        check_.push_back(b);
        // The check kind is told by what came with the frame: in flash mode one BCC byte is
        // expected, and a second byte right behind it marks a CRC-16 frame; running, two
        // CRC bytes are expected, and a lone byte marks a BCC frame. Either mismatch is NAKed.
        if (flashMode_) {
            if (!in_.empty() && in_.front().second != kDle) {
                in_.pop_front();
                frameDone(false, true);
            } else {
                frameDone(check_[0] == Df1Peer::bcc(body_), false);
            }
        } else if (check_.size() == 1) {
            if (!in_.empty())
                return;
            frameDone(false, false);
        } else {
            frameDone(le(check_, 0, 2) == Df1Peer::crc(body_), true);
        }
        rx_ = Rx::Idle;
        return;
    }
}

void VantorController::frameDone(bool checkOk, bool crc)
{
    if (!checkOk || body_.size() < 7) {
        lastControl_ = kNak;
        send({kDle, kNak});
        return;
    }
    lastControl_ = kAck;
    send({kDle, kAck});
    const std::uint8_t cmd = body_[2];
    const Bytes data(body_.begin() + 6, body_.end());
    requests_.push_back({cmd, data, crc});
    changed_.notify_all();
    std::uint8_t sts = 0;
    Bytes reply{body_[1], body_[0], static_cast<std::uint8_t>(cmd | 0x40), 0, body_[4], body_[5]};
    const Bytes answer = respond(cmd, data, sts);
    reply[3] = sts;
    reply.insert(reply.end(), answer.begin(), answer.end());
    send(frame(reply));
}

VantorController::Bytes VantorController::respond(std::uint8_t cmd, const Bytes& data, std::uint8_t& sts)
{
    const std::uint8_t fnc = data[0];
    if (cmd == 0x06 && fnc == 0x03) {
        if (flashMode_) {
            Bytes r(20, 0);
            r[2] = config_.flashId;
            r[3] = revision_;
            r[5] = config_.flashReason;
            r[6] = static_cast<std::uint8_t>(config_.largestSegment);
            r[7] = static_cast<std::uint8_t>(config_.largestSegment >> 8);
            for (int i = 0; i < 4; ++i)
                r[12 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(config_.serial >> (8 * i));
            return r;
        }
        const std::size_t k = config_.runId.size() - 1;
        Bytes r(20 + k, 0);
        r[0] = config_.mode;
        std::copy(config_.runId.begin(), config_.runId.end(), r.begin() + 1);
        r[6 + k] = revision_;
        r[14 + k] = static_cast<std::uint8_t>(subrevision_ << 1);
        return r;
    }
    auto refuse = [&sts] {
        sts = 0x10;  // illegal command or format
        return Bytes{};
    };
    if (cmd != 0x0F)
        return refuse();
    if (fnc == 0x07) {
        if (refuseExt_ >= 0) {
            sts = 0xF0;
            const Bytes r{static_cast<std::uint8_t>(refuseExt_)};
            refuseExt_ = -1;
            return r;
        }
        if (data.size() < 4)
            return refuse();
        targetRevision_ = static_cast<std::uint8_t>(data[1] + data[2]);
        targetSubrevision_ = data[3];
        if (!flashMode_)
            after_ = After::Flash;
        return {};
    }
    if (fnc == 0x0A) {
        after_ = After::Restart;
        return {};
    }
    if (!flashMode_)
        return refuse();
    if (fnc == 0x00 && data.size() >= 7) {
        const std::uint32_t offset = le(data, 1, 2) * 2, length = le(data, 3, 2) * 2;
        const Bytes bytes(data.begin() + 7, data.end());
        if (offset == 0 && length == 2 && bytes.size() == 2) {
            pendingSpeedCode_ = bytes[0];  // the channel's speed, applied by 0x8F
            return {};
        }
        if (offset + bytes.size() > length)
            return refuse();
        segment_.resize(std::max<std::size_t>(segment_.size(), length), 0xFF);
        std::copy(bytes.begin(), bytes.end(), segment_.begin() + offset);
        return {};
    }
    if (fnc == 0x8F) {
        if (baudOfCode(pendingSpeedCode_) == 0)
            return refuse();
        after_ = After::ChangeSpeed;
        return {};
    }
    if (fnc == 0x93 && data.size() >= 12 && data[2] == 0x30) {
        const std::uint64_t address = le(data, 4, 4), size = le(data, 8, 4);
        if (address + size > config_.flashSize)
            return refuse();
        const auto first = static_cast<std::uint32_t>(address);
        if (data[1] == 0x01) {
            flash_.erase(flash_.lower_bound(first), flash_.lower_bound(static_cast<std::uint32_t>(address + size)));
            return {};
        }
        if (data[1] == 0x02 && size <= segment_.size()) {
            for (std::uint32_t i = 0; i < size; ++i)
                flash_[first + i] = segment_[i];
            segment_.clear();
            programmed_ = true;
            return {};
        }
    }
    return refuse();
}

}  // namespace kv::sim
