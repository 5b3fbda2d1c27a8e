/*
 * Plays the far end of a DF1 full-duplex line and keeps a timed transcript of what passed.
 * Incoming bytes go through received, which gathers a frame and its check bytes; frameReceived
 * then answers with ACK or NAK and queues what respond returns. tick sends queued frames one at a
 * time, each held open until an ACK, a final NAK or a timeout. The setters, called from a test,
 * arm disturbances such as bad checks, lost ACKs or silence. They share their state with the
 * line's callbacks under mutex_.
 */
#include "simulators/df1peer/Df1Peer.h"

#include "platform/serial/ComPort.h"

#include <algorithm>
#include <array>

namespace kv::sim {

namespace {

constexpr std::uint8_t kDle = Df1Receiver::kDle, kStx = Df1Receiver::kStx, kEtx = Df1Receiver::kEtx, kEnq = 0x05, kAck = 0x06, kNak = 0x15;
using Clock = std::chrono::steady_clock;
// How long a frame of the peer waits for its ACK before the peer moves on.
constexpr auto kAckWait = std::chrono::milliseconds(3000);

std::uint16_t le16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }

}  // namespace

Df1Peer::Df1Peer(PeerOptions options) : options_(options) {}

Df1Peer::~Df1Peer() { stop(); }

// The two's complement of the byte sum, so body and check add up to 0 modulo 256: 01 02 gives FD.
// The outer mask turns 256 into 0 when the sum is a multiple of 256. It is taken over the body
// before DLE doubling.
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
        // Built once, on first use: entry i is the effect of shifting the byte i through eight
        // steps. 0xA001 is the polynomial 0x8005 with its bits reversed, to match the order.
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
    // The closing ETX counts in the CRC, though the DLE before it and the opening DLE STX do not.
    step(kEtx);
    return value;
}

Bytes Df1Peer::frame(const Bytes& body, bool corruptCheck) const
{
    Bytes out{kDle, kStx};
    for (std::size_t i = 0; i < body.size(); ++i) {
        // The raw bytes go in after the six header bytes, without doubling and without counting in
        // the check. A body of six bytes or fewer never reaches this index and goes out unchanged.
        if (i == 6 && !corruptData_.empty())
            out.insert(out.end(), corruptData_.begin(), corruptData_.end());
        out.push_back(body[i]);
        // A DLE in the data is sent twice, so that the receiver does not take it for the start of
        // a control symbol: 10 becomes 10 10.
        if (body[i] == kDle)
            out.push_back(kDle);
    }
    out.push_back(kDle);
    out.push_back(kEtx);
    if (options_.crc) {
        // 0x0101 flips one bit in both CRC bytes, so the damaged check can never equal the right
        // one. The low byte goes first.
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
    // Set before the line starts, since transcript times are measured from it.
    start_ = Clock::now();
    return line_.start();
}

void Df1Peer::stop() { line_.stop(); }

double Df1Peer::nowMs() const
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
}

void Df1Peer::record(char direction, std::string kind, Bytes body)
{
    // Takes no lock itself; callers hold mutex_, as sendRaw does. The notification wakes waitFor,
    // which then looks at the new entry.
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
    // The predicate runs with mutex_ held. It must judge by the transcript it is given and not
    // call transcript(), which takes the same lock.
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
    // Applies to one reply, after which respond disarms it. The ext byte is sent only when sts is
    // 0xF0.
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
    // Destination, source 1, command, status 0, then the transaction number with the low byte
    // first: 0x1234 goes out as 34 12.
    Bytes body{dst, 1, cmd, 0, static_cast<std::uint8_t>(tns), static_cast<std::uint8_t>(tns >> 8)};
    body.insert(body.end(), data.begin(), data.end());
    {
        std::lock_guard lock(mutex_);
        pendingFrames_.emplace_back(Clock::now(), std::move(body));
    }
    // The line may be sleeping until a later deadline, so it is woken to look at the queue again.
    line_.wake();
}

void Df1Peer::sendRaw(const Bytes& bytes)
{
    {
        std::lock_guard lock(mutex_);
        // Goes out without framing or check and waits for no ACK, so a test can send broken
        // sequences.
        queueOut(bytes);
        record('>', "raw", bytes);
    }
    line_.wake();
}

void Df1Peer::queueOut(const Bytes& bytes) { line_.send(bytes); }

void Df1Peer::sendFrame(const Bytes& body)
{
    bool corrupt = badCheck_ > 0;
    if (corrupt)
        --badCheck_;
    // The damage applies to this transmission alone. lastSent_ keeps the plain body, so a resend
    // after a NAK goes out intact.
    queueOut(frame(body, corrupt));
    corruptData_.clear();
    record('>', "frame", body);
    lastSent_ = body;
    awaitingAck_ = true;
    ackDeadline_ = Clock::now() + kAckWait;
    resends_ = 0;
}

std::chrono::nanoseconds Df1Peer::byteTime() const
{
    // Ten bits per byte on the line, with start and stop bit: 9600 baud gives 1,041,666 ns. A rate
    // of 0 means no pacing and also avoids the division by zero.
    return options_.paceBaud ? std::chrono::nanoseconds(10'000'000'000LL / options_.paceBaud)
                             : std::chrono::nanoseconds(0);
}

PtyLine::Clock::time_point Df1Peer::tick(PtyLine::Clock::time_point now, bool)
{
    // A frame without an answer is given up, not repeated, so that the next one in the queue can
    // go.
    if (awaitingAck_ && now >= ackDeadline_) {
        record('>', "noack", lastSent_);
        awaitingAck_ = false;
    }
    // A frame goes out when nothing of ours waits for an ACK and its time has come.
    if (!awaitingAck_ && !pendingFrames_.empty() && pendingFrames_.front().first <= now) {
        Bytes body = std::move(pendingFrames_.front().second);
        pendingFrames_.pop_front();
        sendFrame(body);
    }
    // The result is the time of the next needed call. While an ACK is due the queue cannot move,
    // so its times do not matter; with nothing to do the result is the far end of the clock.
    if (awaitingAck_)
        return ackDeadline_;
    return pendingFrames_.empty() ? Clock::time_point::max() : pendingFrames_.front().first;
}

void Df1Peer::received(std::uint8_t b)
{
    // Check bytes bypass rx_, because a check byte equal to DLE is not doubled and the receiver
    // would read it as the start of a symbol.
    if (checking_) {
        rxCheck_.push_back(b);
        if (rxCheck_.size() < (options_.crc ? 2u : 1u))
            return;
        checking_ = false;
        const Bytes& body = rx_.body();
        const bool ok = options_.crc ? le16(rxCheck_, 0) == crc(body) : rxCheck_[0] == bcc(body);
        // frameReceived and respond read the body up to index 5 without a check of their own, so
        // the minimum of 6 must hold here.
        frameReceived(body, ok && body.size() >= 6 && body.size() <= 257);
        return;
    }
    switch (rx_.feed(b)) {
    case Df1Receiver::Event::None:
        return;
    case Df1Receiver::Event::Symbol:
        symbolReceived(rx_.symbol());
        return;
    case Df1Receiver::Event::Bad:
        record('<', "bad", rx_.body());
        // Remembered for a later ENQ, which asks for the last response again.
        lastResponse_ = kNak;
        queueOut({kDle, kNak});
        return;
    case Df1Receiver::Event::End:
        rxCheck_.clear();
        checking_ = true;
        return;
    }
}

void Df1Peer::symbolReceived(std::uint8_t symbol)
{
    if (symbol == kEnq) {
        if (wrongSpeed()) {
            record('<', "wrongspeed");
            return;
        }
        record('<', "enq");
        if (!silent_)
            queueOut({kDle, lastResponse_});
        // The ENQ shows that the sender missed the ACK. With that now repeated, the reply held
        // back for the frame can go, after the usual delay.
        if (!withheldReply_.empty())
            pendingFrames_.emplace_back(Clock::now() + replyDelay_, std::move(withheldReply_));
        withheldReply_.clear();
    } else if (symbol == kAck) {
        record('<', "ack");
        awaitingAck_ = false;
    } else if (symbol == kNak) {
        record('<', "nak");
        // Up to three resends, each with a fresh deadline; a fourth NAK drops the frame and frees
        // the queue.
        if (awaitingAck_ && resends_ < 3) {
            ++resends_;
            queueOut(frame(lastSent_));
            ackDeadline_ = Clock::now() + kAckWait;
            record('>', "frame", lastSent_);
        } else {
            awaitingAck_ = false;
        }
    }
}

// Link responses are taken at any rate, so that the ACK of the reply that switches the
// device's rate still arrives.
bool Df1Peer::wrongSpeed() const
{
    // Without a device there is no rate to compare with, so any speed is accepted.
    return device_ && serial::lineSpeed(line_.masterFd()) != device_->baud();
}

void Df1Peer::frameReceived(const Bytes& body, bool checkOk)
{
    // At the wrong rate a real device would read garbage, so not even a NAK goes back.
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
    // The frame is recorded but not remembered as accepted, so the same frame sent after the
    // silence is handled as new.
    if (silent_) {
        record('<', "frame", body);
        return;
    }
    // A refused frame does not become lastAccepted_ either, so its repeat is carried out and not
    // taken for a duplicate.
    if (naks_ > 0) {
        --naks_;
        record('<', "frame", body);
        lastResponse_ = kNak;
        queueOut({kDle, kNak});
        return;
    }
    // Source, command and both bytes of the transaction number identify a frame; a repeat carries
    // the same four.
    Bytes key{body[1], body[2], body[4], body[5]};
    lastResponse_ = kAck;
    // A withheld ACK is one lost on the way: the frame counts as accepted, and the
    // reply follows the ACK that answers the library's ENQ.
    bool withhold = withhold_ > 0 && key != lastAccepted_;
    // A repeat of the accepted frame gets its ACK even while withholding is armed.
    if (withhold)
        --withhold_;
    else
        queueOut({kDle, kAck});
    // Acknowledged above but not carried out again, otherwise a repeated write would be stored
    // twice.
    if (key == lastAccepted_) {
        record('<', "duplicate", body);
        return;
    }
    lastAccepted_ = key;
    record('<', "frame", body);
    if (body[2] & 0x40)
        return;  // a reply to one of our commands
    std::optional<Bytes> reply = respond(body);
    // No value means that the device gives no reply; the command has already been acknowledged.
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
    // An empty command gets 0xFF, which matches no function below and so ends as an illegal
    // command.
    std::uint8_t fnc = data.empty() ? 0xFF : data[0];
    // An attached device decides on the reply alone. The branches after it are fixed answers for a
    // peer without one.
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
        // The command itself states the reply size in byte 5: a value of 4 gives A0 A1 A2 A3.
        out.assign(data[5], 0);
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<std::uint8_t>(0xA0 + i);  // hardware address
    } else if (cmd == 0x0F && fnc == 0xA1 && data.size() >= 2) {
        out.assign(data[1], 0);  // status file words
    } else if (cmd == 0x0F && (fnc == 0x51 || fnc == 0x52)) {
        // start download, end download and reset
    } else if (cmd == 0x0F && fnc == 0x18 && data.size() >= 5) {
        // The address is little-endian in bytes 1 to 4: 00 00 01 00 is 0x00010000. The top byte is
        // widened to unsigned before the shift, because 0x80 or more would reach the sign bit of
        // an int.
        std::uint32_t address = data[1] | (data[2] << 8) | (data[3] << 16) | (static_cast<std::uint32_t>(data[4]) << 24);
        blocks_.emplace_back(address, Bytes(data.begin() + 5, data.end()));
    } else {
        sts = 0x10;  // illegal command or format
    }
    // Applied after the command was carried out, so a written block is kept even though the reply
    // reports an error. The value -1 means that nothing is forced.
    if (forcedSts_ >= 0) {
        sts = static_cast<std::uint8_t>(forcedSts_);
        out = sts == 0xF0 ? Bytes{forcedExt_} : Bytes{};
        forcedSts_ = -1;
    }
    // The reply swaps destination and source, sets bit 0x40 in the command and repeats the
    // transaction number, by which the sender finds its request: 01 05 0F 00 34 12 is answered by
    // 05 01 4F, the status, then 34 12.
    const std::uint8_t header[] = {command[1], command[0], static_cast<std::uint8_t>(cmd | 0x40), sts, command[4],
                                   command[5]};
    out.insert(out.begin(), std::begin(header), std::end(header));
    return out;
}

}  // namespace kv::sim
