#include "simulators/df1peer/Df1Peer.h"

#include "platform/serial/ComPort.h"

#include <algorithm>
#include <array>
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
// How long a frame of the peer waits for its ACK before the peer moves on.
constexpr auto kAckWait = std::chrono::milliseconds(3000);

std::uint16_t le16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }

}  // namespace

Df1Peer::Df1Peer(PeerOptions options) : options_(options) {}

Df1Peer::~Df1Peer() { stop(); }

std::uint8_t Df1Peer::bcc(const Bytes& body)
{
    unsigned sum = 0;
    for (std::uint8_t b : body)
        sum += b;
    return static_cast<std::uint8_t>((256 - (sum & 0xFF)) & 0xFF);
}

std::uint16_t Df1Peer::crc(const Bytes& body)
{
    // CRC-16 with the polynomial x^16 + x^15 + x^2 + 1, bits taken least significant first.
    static const auto table = [] {
        std::array<std::uint16_t, 256> t{};
        for (unsigned i = 0; i < 256; ++i) {
            unsigned v = i;
            for (int k = 0; k < 8; ++k)
                v = (v >> 1) ^ ((v & 1) ? 0xA001u : 0u);
            t[i] = static_cast<std::uint16_t>(v);
        }
        return t;
    }();
    std::uint16_t value = 0;
    auto step = [&](std::uint8_t b) { value = static_cast<std::uint16_t>((value >> 8) ^ table[(value ^ b) & 0xFF]); };
    for (std::uint8_t b : body)
        step(b);
    step(kEtx);
    return value;
}

Bytes Df1Peer::frame(const Bytes& body, bool corruptCheck) const
{
    Bytes out{kDle, kStx};
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (i == 6 && !corruptData_.empty())
            out.insert(out.end(), corruptData_.begin(), corruptData_.end());
        out.push_back(body[i]);
        if (body[i] == kDle)
            out.push_back(kDle);
    }
    out.push_back(kDle);
    out.push_back(kEtx);
    if (options_.crc) {
        std::uint16_t c = crc(body) ^ (corruptCheck ? 0x0101 : 0);
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    } else {
        out.push_back(static_cast<std::uint8_t>(bcc(body) ^ (corruptCheck ? 0x01 : 0)));
    }
    return out;
}

bool Df1Peer::start()
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        return false;
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0)
        return false;
    slave_ = name;
    // Raw slave settings, so that nothing is changed on the way before the library opens it.
    int s = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s >= 0) {
        termios t{};
        tcgetattr(s, &t);
        cfmakeraw(&t);
        tcsetattr(s, TCSANOW, &t);
        close(s);
    }
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    start_ = Clock::now();
    running_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
}

void Df1Peer::stop()
{
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            running_ = false;
        }
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = write(wake_, &one, sizeof one);
        thread_.join();
    }
    if (wake_ >= 0)
        close(wake_);
    if (master_ >= 0)
        close(master_);
    wake_ = master_ = -1;
}

double Df1Peer::nowMs() const
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
}

void Df1Peer::record(char direction, std::string kind, Bytes body)
{
    transcript_.push_back({nowMs(), direction, std::move(kind), std::move(body)});
    changed_.notify_all();
}

std::vector<TranscriptEntry> Df1Peer::transcript() const
{
    std::lock_guard lock(mutex_);
    return transcript_;
}

bool Df1Peer::waitFor(const std::function<bool(const std::vector<TranscriptEntry>&)>& done,
                      std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(transcript_); });
}

std::vector<std::pair<std::uint32_t, Bytes>> Df1Peer::writtenBlocks() const
{
    std::lock_guard lock(mutex_);
    return blocks_;
}

void Df1Peer::badCheck(int frames)
{
    std::lock_guard lock(mutex_);
    badCheck_ = frames;
}

void Df1Peer::withholdAcks(int frames)
{
    std::lock_guard lock(mutex_);
    withhold_ = frames;
}

void Df1Peer::nakFrames(int frames)
{
    std::lock_guard lock(mutex_);
    naks_ = frames;
}

void Df1Peer::replyDelay(std::chrono::milliseconds delay)
{
    std::lock_guard lock(mutex_);
    replyDelay_ = delay;
}

void Df1Peer::silent(bool on)
{
    std::lock_guard lock(mutex_);
    silent_ = on;
}

void Df1Peer::replyStatus(std::uint8_t sts, std::uint8_t ext)
{
    std::lock_guard lock(mutex_);
    forcedSts_ = sts;
    forcedExt_ = ext;
}

void Df1Peer::corruptNextData(Bytes raw)
{
    std::lock_guard lock(mutex_);
    corruptData_ = std::move(raw);
}

void Df1Peer::sendCommand(std::uint8_t dst, std::uint8_t cmd, std::uint16_t tns, const Bytes& data)
{
    Bytes body{dst, 1, cmd, 0, static_cast<std::uint8_t>(tns), static_cast<std::uint8_t>(tns >> 8)};
    body.insert(body.end(), data.begin(), data.end());
    {
        std::lock_guard lock(mutex_);
        pendingFrames_.emplace_back(Clock::now(), std::move(body));
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(wake_, &one, sizeof one);
}

void Df1Peer::sendRaw(const Bytes& bytes)
{
    {
        std::lock_guard lock(mutex_);
        queueOut(bytes);
        record('>', "raw", bytes);
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(wake_, &one, sizeof one);
}

void Df1Peer::queueOut(const Bytes& bytes)
{
    if (out_.empty())
        nextOut_ = std::max(nextOut_, Clock::now());
    out_.insert(out_.end(), bytes.begin(), bytes.end());
}

void Df1Peer::sendFrame(const Bytes& body)
{
    bool corrupt = badCheck_ > 0;
    if (corrupt)
        --badCheck_;
    queueOut(frame(body, corrupt));
    corruptData_.clear();
    record('>', "frame", body);
    lastSent_ = body;
    awaitingAck_ = true;
    ackDeadline_ = Clock::now() + kAckWait;
    resends_ = 0;
}

void Df1Peer::run()
{
    const auto byteTime = options_.paceBaud ? std::chrono::nanoseconds(10'000'000'000LL / options_.paceBaud)
                                            : std::chrono::nanoseconds(0);
    std::unique_lock lock(mutex_);
    bool outBlocked = false;
    while (running_) {
        auto now = Clock::now();
        if (awaitingAck_ && now >= ackDeadline_) {
            record('>', "noack", lastSent_);
            awaitingAck_ = false;
        }
        // Bytes from the line, released at the pace of the line.
        while (!in_.empty() && in_.front().first <= now) {
            std::uint8_t b = in_.front().second;
            in_.pop_front();
            receiveByte(b);
        }
        // A frame goes out when nothing of ours waits for an ACK and its time has come.
        if (!awaitingAck_ && !pendingFrames_.empty() && pendingFrames_.front().first <= now) {
            Bytes body = std::move(pendingFrames_.front().second);
            pendingFrames_.pop_front();
            sendFrame(body);
        }
        // Bytes to the line, as many as the pace allows by now.
        if (!out_.empty()) {
            std::size_t n = out_.size();
            if (byteTime.count())
                n = nextOut_ > now ? 0 : std::min<std::size_t>(n, (now - nextOut_) / byteTime + 1);
            Bytes chunk(out_.begin(), out_.begin() + static_cast<long>(n));
            ssize_t w = n ? write(master_, chunk.data(), chunk.size()) : 0;
            outBlocked = n && w < 0 && errno == EAGAIN;
            if (w > 0) {
                out_.erase(out_.begin(), out_.begin() + w);
                nextOut_ += byteTime * w;
            }
        }

        // Sleep until something is due or arrives.
        auto next = Clock::time_point::max();
        if (!in_.empty())
            next = std::min(next, in_.front().first);
        if (!out_.empty() && !outBlocked)
            next = std::min(next, nextOut_);
        if (awaitingAck_)
            next = std::min(next, ackDeadline_);
        if (!awaitingAck_ && !pendingFrames_.empty())
            next = std::min(next, pendingFrames_.front().first);
        int timeout = -1;
        if (next != Clock::time_point::max())
            timeout = static_cast<int>(std::max<long long>(
                0, std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count()));
        lock.unlock();
        pollfd fds[2] = {{master_, static_cast<short>(POLLIN | (outBlocked ? POLLOUT : 0)), 0}, {wake_, POLLIN, 0}};
        int ready = poll(fds, 2, timeout);
        lock.lock();
        if (ready <= 0)
            continue;
        if (fds[1].revents & POLLIN) {
            std::uint64_t v;
            [[maybe_unused]] auto r = read(wake_, &v, sizeof v);
        }
        if (fds[0].revents & POLLIN) {
            std::uint8_t buf[512];
            ssize_t n = read(master_, buf, sizeof buf);
            auto t = Clock::now();
            for (ssize_t i = 0; i < n; ++i) {
                lastIn_ = std::max(lastIn_, t) + byteTime;
                in_.emplace_back(lastIn_, buf[i]);
            }
        } else if (fds[0].revents & POLLHUP) {
            // The library's side is closed: wait for it to come back without spinning.
            lock.unlock();
            poll(fds + 1, 1, 20);
            lock.lock();
        }
    }
}

void Df1Peer::receiveByte(std::uint8_t b)
{
    switch (rx_) {
    case Rx::Idle:
        if (b == kDle)
            rx_ = Rx::Dle;
        return;
    case Rx::Dle:
        rx_ = Rx::Idle;
        if (b == kStx) {
            rxBody_.clear();
            rx_ = Rx::Body;
        } else if (b == kEnq) {
            if (wrongSpeed()) {
                record('<', "wrongspeed");
                return;
            }
            record('<', "enq");
            if (!silent_)
                queueOut({kDle, lastResponse_});
            if (!withheldReply_.empty())
                pendingFrames_.emplace_back(Clock::now() + replyDelay_, std::move(withheldReply_));
            withheldReply_.clear();
        } else if (b == kAck) {
            record('<', "ack");
            awaitingAck_ = false;
        } else if (b == kNak) {
            record('<', "nak");
            if (awaitingAck_ && resends_ < 3) {
                ++resends_;
                queueOut(frame(lastSent_));
                ackDeadline_ = Clock::now() + kAckWait;
                record('>', "frame", lastSent_);
            } else {
                awaitingAck_ = false;
            }
        }
        return;
    case Rx::Body:
        if (b == kDle)
            rx_ = Rx::BodyDle;
        else
            rxBody_.push_back(b);
        return;
    case Rx::BodyDle:
        if (b == kDle) {
            rxBody_.push_back(b);
            rx_ = Rx::Body;
        } else if (b == kEtx) {
            rxCheck_.clear();
            rx_ = Rx::Check;
        } else {
            record('<', "bad", rxBody_);
            lastResponse_ = kNak;
            queueOut({kDle, kNak});
            rx_ = Rx::Idle;
        }
        return;
    case Rx::Check:
        rxCheck_.push_back(b);
        if (rxCheck_.size() < (options_.crc ? 2u : 1u))
            return;
        rx_ = Rx::Idle;
        bool ok = options_.crc ? le16(rxCheck_, 0) == crc(rxBody_) : rxCheck_[0] == bcc(rxBody_);
        frameReceived(rxBody_, ok && rxBody_.size() >= 6 && rxBody_.size() <= 257);
        return;
    }
}

// Link responses are taken at any rate, so that the ACK of the reply that switches the
// device's rate still arrives.
bool Df1Peer::wrongSpeed() const
{
    return device_ && serial::lineSpeed(master_) != device_->baud();
}

void Df1Peer::frameReceived(const Bytes& body, bool checkOk)
{
    if (wrongSpeed()) {
        record('<', "wrongspeed", body);
        return;
    }
    if (!checkOk) {
        record('<', "bad", body);
        lastResponse_ = kNak;
        if (!silent_)
            queueOut({kDle, kNak});
        return;
    }
    if (silent_) {
        record('<', "frame", body);
        return;
    }
    if (naks_ > 0) {
        --naks_;
        record('<', "frame", body);
        lastResponse_ = kNak;
        queueOut({kDle, kNak});
        return;
    }
    Bytes key{body[1], body[2], body[4], body[5]};
    lastResponse_ = kAck;
    // A withheld ACK is one lost on the way: the frame counts as accepted, and the
    // reply follows the ACK that answers the library's ENQ.
    bool withhold = withhold_ > 0 && key != lastAccepted_;
    if (withhold)
        --withhold_;
    else
        queueOut({kDle, kAck});
    if (key == lastAccepted_) {
        record('<', "duplicate", body);
        return;
    }
    lastAccepted_ = key;
    record('<', "frame", body);
    if (body[2] & 0x40)
        return;  // a reply to one of our commands
    std::optional<Bytes> reply = respond(body);
    if (!reply)
        return;
    if (withhold)
        withheldReply_ = std::move(*reply);
    else
        pendingFrames_.emplace_back(Clock::now() + replyDelay_, std::move(*reply));
}

std::optional<Bytes> Df1Peer::respond(const Bytes& command)
{
    std::uint8_t cmd = command[2];
    Bytes data(command.begin() + 6, command.end());
    std::uint8_t sts = 0;
    Bytes out;
    std::uint8_t fnc = data.empty() ? 0xFF : data[0];
    if (device_) {
        auto reply = device_->command(cmd, data);
        if (!reply)
            return std::nullopt;
        sts = reply->sts;
        out = std::move(reply->data);
    } else if (cmd == 0x06 && fnc == 0x00) {
        out.assign(data.begin() + 1, data.end());  // echo
    } else if (cmd == 0x06 && fnc == 0x03) {
        out = {0xEE, 0x5A, 0x24, 0x10, 'M', 'T', '-', 'C', '1', 0x00, 0x00, 0x00};  // diagnostic status
    } else if (cmd == 0x06 && fnc == 0x0A) {
        // change link speed: acknowledged, the line keeps its speed
    } else if (cmd == 0x0F && fnc == 0x17 && data.size() >= 6) {
        out.assign(data[5], 0);
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<std::uint8_t>(0xA0 + i);  // hardware address
    } else if (cmd == 0x0F && fnc == 0xA1 && data.size() >= 2) {
        out.assign(data[1], 0);  // status file words
    } else if (cmd == 0x0F && (fnc == 0x51 || fnc == 0x52)) {
        // start download, end download and reset
    } else if (cmd == 0x0F && fnc == 0x18 && data.size() >= 5) {
        std::uint32_t address = data[1] | (data[2] << 8) | (data[3] << 16) | (static_cast<std::uint32_t>(data[4]) << 24);
        blocks_.emplace_back(address, Bytes(data.begin() + 5, data.end()));
    } else {
        sts = 0x10;  // illegal command or format
    }
    if (forcedSts_ >= 0) {
        sts = static_cast<std::uint8_t>(forcedSts_);
        out = sts == 0xF0 ? Bytes{forcedExt_} : Bytes{};
        forcedSts_ = -1;
    }
    const std::uint8_t header[] = {command[1], command[0], static_cast<std::uint8_t>(cmd | 0x40), sts, command[4],
                                   command[5]};
    out.insert(out.begin(), std::begin(header), std::end(header));
    return out;
}

}  // namespace kv::sim
