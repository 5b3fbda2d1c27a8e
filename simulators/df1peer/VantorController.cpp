/*
 * Plays a DF1 controller on the master side of a pseudo-terminal. Bytes from the line go through
 * rx_ until a frame ends, then through checkByte; frameDone acknowledges the frame and sends the
 * answer that respond builds. Requests that change mode or speed just note the change in after_,
 * and tick carries it out once the output has drained, so the reply still leaves with the old
 * speed and check kind. The accessors lock mutex_, which line_ was given at construction; the line
 * callbacks take no lock themselves.
 */
#include "simulators/df1peer/VantorController.h"

#include "simulators/df1peer/Df1Peer.h"

#include "platform/serial/ComPort.h"

#include <algorithm>
#include <termios.h>

namespace kv::sim {

namespace {

constexpr std::uint8_t kDle = Df1Receiver::kDle, kStx = Df1Receiver::kStx, kEtx = Df1Receiver::kEtx, kEnq = 0x05, kAck = 0x06, kNak = 0x15;
using Clock = std::chrono::steady_clock;

// One row ties a baud rate to its termios constant and its protocol code. No row uses code 0 or
// baud 0, so both lookups return 0 for "not found".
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

// Reads a little-endian number by starting at its highest byte: 34 12 gives 0x1234. There is no
// bounds check, so callers test the size of `b` first; more than 4 bytes would not fit the result.
std::uint32_t le(const std::vector<std::uint8_t>& b, std::size_t at, int bytes)
{
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    return v;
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
    // At the home speed, so that a port opened without settings finds the controller.
    speed_t home = 0;
    for (const Speed& s : kSpeeds)
        if (s.baud == config_.speed)
            home = s.constant;
    return line_.start(home);
}

void VantorController::stop() { line_.stop(); }

void VantorController::refuseFlashMode(std::uint8_t extendedStatus)
{
    std::lock_guard lock(mutex_);
    // Stays set until respond spends it on one flash-mode request and puts it back to -1, which
    // stands for no refusal.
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
    // The search starts at the first written key not below `address`, so the unsigned subtraction
    // cannot wrap. With just 0x102 written, reading 4 bytes from 0x100 gives FF FF, the stored
    // byte, FF.
    for (auto it = flash_.lower_bound(address); it != flash_.end() && it->first - address < size; ++it)
        out[it->first - address] = it->second;
    return out;
}

bool VantorController::waitFor(const std::function<bool(const std::vector<Request>&)>& done,
                               std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    // `done` runs with mutex_ held, and the mutex is not recursive, so it must look at its
    // argument and not call this controller's accessors.
    return changed_.wait_for(lock, timeout, [&] { return done(requests_); });
}

// At another speed than the controller's, what arrives is noise to it.
bool VantorController::hears() const { return serial::lineSpeed(line_.masterFd()) == speed_; }

std::chrono::nanoseconds VantorController::byteTime() const
{
    // A byte takes 10 bit times: at 2400 baud that is 10,000,000,000 / 2400 = 4,166,666 ns.
    return config_.pace ? std::chrono::nanoseconds(10'000'000'000LL / speed_) : std::chrono::nanoseconds(0);
}

VantorController::Bytes VantorController::frame(const Bytes& body) const
{
    // A DLE inside the body is doubled so that DLE ETX can mark the end: body 01 10 goes out as 10
    // 02 01 10 10 10 03. The check is computed over the body before doubling and follows
    // unstuffed, the CRC with its low byte first.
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

PtyLine::Clock::time_point VantorController::tick(PtyLine::Clock::time_point, bool outIdle)
{
    // What waited for the last reply to be out on the line.
    if (outIdle && after_ != After::Nothing) {
        if (after_ == After::Flash) {
            flashMode_ = true;
        } else if (after_ == After::ChangeSpeed) {
            speed_ = baudOfCode(pendingSpeedCode_);
        } else if (after_ == After::Restart) {
            flashMode_ = false;
            speed_ = config_.speed;
            // A half-loaded segment does not survive the reset. The revision changes just when a
            // segment was programmed since the last restart; entering flash mode and resetting
            // keeps the old one.
            segment_.clear();
            if (programmed_) {
                revision_ = targetRevision_;
                subrevision_ = targetSubrevision_;
                programmed_ = false;
            }
        }
        after_ = After::Nothing;
        // Wakes waitUntilRunning, whose condition may have become true above.
        changed_.notify_all();
    }
    return PtyLine::Clock::time_point::max();
}

void VantorController::received(std::uint8_t b)
{
    // Check bytes bypass rx_, because they are not stuffed and a value of 0x10 would look like a
    // DLE there.
    if (checking_) {
        checkByte(b);
        return;
    }
    switch (rx_.feed(b)) {
    case Df1Receiver::Event::None:
        return;
    case Df1Receiver::Event::Symbol:
        // ENQ asks for the last answer again. lastControl_ starts as NAK, so an ENQ ahead of the
        // first frame gets a NAK.
        if (rx_.symbol() == kEnq)
            line_.send({kDle, lastControl_});
        return;
    case Df1Receiver::Event::Bad:
        frameDone(false, false);
        return;
    case Df1Receiver::Event::End:
        check_.clear();
        checking_ = true;
        return;
    }
}

void VantorController::checkByte(std::uint8_t b)
{
    check_.push_back(b);
    // The check kind is told by what came with the frame: in flash mode one BCC byte is
    // expected, and a second byte right behind it marks a CRC-16 frame (whatever its value:
    // check bytes are not stuffed, and the sender waits for the answer before it sends
    // anything else); running, two CRC bytes are expected, and a lone byte marks a BCC
    // frame. Either mismatch is NAKed.
    std::uint8_t next = 0;
    const bool more = line_.nextByte(next, false);
    if (flashMode_) {
        if (more) {
            // Takes the second check byte off the line as well, so that rx_ does not get it as the
            // start of something new.
            line_.nextByte(next, true);
            frameDone(false, true);
        } else {
            frameDone(check_[0] == Df1Peer::bcc(rx_.body()), false);
        }
    } else if (check_.size() == 1) {
        // checking_ stays true on this return, so the second byte comes back here, makes check_
        // two long and leads to the CRC comparison.
        if (more)
            return;
        frameDone(false, false);
    } else {
        frameDone(le(check_, 0, 2) == Df1Peer::crc(rx_.body()), true);
    }
    checking_ = false;
}

void VantorController::frameDone(bool checkOk, bool crc)
{
    const Bytes& body = rx_.body();
    // Seven bytes are the six header bytes (DST SRC CMD STS and two of TNS) plus a function code.
    // respond reads data[0] without a test and relies on this.
    if (!checkOk || body.size() < 7) {
        lastControl_ = kNak;
        line_.send({kDle, kNak});
        return;
    }
    lastControl_ = kAck;
    line_.send({kDle, kAck});
    const std::uint8_t cmd = body[2];
    const Bytes data(body.begin() + 6, body.end());
    // Recorded before respond judges it, so refused requests are listed too.
    requests_.push_back({cmd, data, crc});
    changed_.notify_all();
    std::uint8_t sts = 0;
    // The reply swaps the two addresses, sets bit 0x40 in the command (0x0F becomes 0x4F) and
    // echoes the TNS, by which the sender matches it. The status is filled in after respond has
    // chosen it.
    Bytes reply{body[1], body[0], static_cast<std::uint8_t>(cmd | 0x40), 0, body[4], body[5]};
    const Bytes answer = respond(cmd, data, sts);
    reply[3] = sts;
    reply.insert(reply.end(), answer.begin(), answer.end());
    line_.send(frame(reply));
}

// Returns the data part of the reply and leaves `sts` at 0 on success. Changes that would affect
// how this very reply is sent go into after_ instead of being made here.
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
        // The layout is 20 bytes for a one-byte runId, and each further byte moves the later
        // fields up by one: with three bytes k is 2 and the revision sits at index 8. runId must
        // not be empty, or the subtraction wraps.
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
        // The revision arrives as two parts that are added: 0x40 and 0x02 give 0x42. It is kept as
        // a target until a restart after programming.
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
        // Offset and length count 16-bit words: an offset of 0x10 means byte 32. The length is
        // that of the whole segment, not of this write, so a one-word write into a longer segment
        // is not mistaken for a speed code.
        const std::uint32_t offset = le(data, 1, 2) * 2, length = le(data, 3, 2) * 2;
        const Bytes bytes(data.begin() + 7, data.end());
        if (offset == 0 && length == 2 && bytes.size() == 2) {
            pendingSpeedCode_ = bytes[0];  // the channel's speed, applied by 0x8F
            return {};
        }
        if (offset + bytes.size() > length)
            return refuse();
        // Grows to the announced length but does not shrink, so blocks may come in any order and
        // gaps read 0xFF. The test above keeps the copy inside it.
        segment_.resize(std::max<std::size_t>(segment_.size(), length), 0xFF);
        std::copy(bytes.begin(), bytes.end(), segment_.begin() + offset);
        return {};
    }
    if (fnc == 0x8F) {
        // An unknown code is refused here, as it would make speed_ 0, and byteTime divides by
        // speed_.
        if (baudOfCode(pendingSpeedCode_) == 0)
            return refuse();
        after_ = After::ChangeSpeed;
        return {};
    }
    if (fnc == 0x93 && data.size() >= 12 && data[2] == 0x30) {
        // Held in 64 bits so that address + size cannot wrap past the flash size test.
        const std::uint64_t address = le(data, 4, 4), size = le(data, 8, 4);
        if (address + size > config_.flashSize)
            return refuse();
        const auto first = static_cast<std::uint32_t>(address);
        if (data[1] == 0x01) {
            // Dropping the map entries is the erase, since absent bytes read 0xFF.
            flash_.erase(flash_.lower_bound(first), flash_.lower_bound(static_cast<std::uint32_t>(address + size)));
            return {};
        }
        if (data[1] == 0x02 && size <= segment_.size()) {
            for (std::uint32_t i = 0; i < size; ++i)
                flash_[first + i] = segment_[i];
            // The segment is used up, so programming more bytes needs new writes first.
            // programmed_ lets the next restart take over the target revision.
            segment_.clear();
            programmed_ = true;
            return {};
        }
    }
    return refuse();
}

}  // namespace kv::sim
