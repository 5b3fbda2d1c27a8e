/*
 * Sends a command frame over a serial line, waits for its acknowledgement and reads the reply.
 * Transact runs SendFrame, which reads the acknowledgement through ReceiveFrame, and then calls
 * ReceiveFrame again for the reply itself. Input passes through readByte, whose buffer keeps bytes
 * that arrived behind the acknowledgement for the second receive. A port must be opened first;
 * until then calls return kLinkNotOpen or do nothing.
 */
#include "drivers/vantor/Df1Port.h"

#include "common/df1/Df1Frame.h"

#include <algorithm>
#include <poll.h>

namespace kv::vantor {

namespace {

constexpr std::uint8_t kDestination = 0x00, kSource = 0x3F;
constexpr int kAckTimeoutMs = 1000;
constexpr int kEmptyReadUnitMs = 250;
constexpr auto kWriteTimeout = std::chrono::seconds(10);
// Character times that a BCC reply's check byte waits for a second one.
constexpr int kSecondCheckByteChars = 4;

std::uint16_t tns = 0;  // shared by every port of the library

}  // namespace

int CDf1Port::Open(int comNumber, std::string_view settings)
{
    Close();
    // Puts the port back in CRC mode even if an earlier session had switched to BCC.
    crc_ = true;
    if (port_.open(comNumber) != 0)
        return kLinkNotOpen;
    const int result = SetSettings(settings);
    if (result != kLinkOk)
        Close();
    return result;
}

void CDf1Port::Close()
{
    port_.close();
    mode_ = {};
    // Bytes left from the old session must not be taken for the start of a reply in the next one.
    pending_.clear();
    taken_ = 0;
}

int CDf1Port::SetSettings(std::string_view settings)
{
    if (!port_.isOpen())
        return kLinkNotOpen;
    const auto mode = serial::parseMode(settings);
    // Text that does not parse leaves an open port open in its old mode, whereas a mode the port
    // refuses closes it.
    if (!mode)
        return kLinkBadSettings;
    if (port_.setMode(*mode) != 0) {
        Close();
        return kLinkSettings;
    }
    mode_ = *mode;
    return kLinkOk;
}

void CDf1Port::write(const std::vector<std::uint8_t>& bytes)
{
    port_.write(bytes.data(), bytes.size(), kWriteTimeout);
}

void CDf1Port::SendControl(std::uint8_t control)
{
    if (!port_.isOpen())
        return;
    write({df1::DLE, control});
    // Remembered so that ReceiveFrame can repeat the last answer when the peer sends ENQ.
    if (control == df1::ACK || control == df1::NAK)
        lastControl_ = control;
}

void CDf1Port::WriteByte(std::uint8_t byte)
{
    if (port_.isOpen())
        write({byte});
}

std::chrono::microseconds CDf1Port::SecondCheckByteWait() const
{
    if (crc_ || mode_.baud == 0)
        return slice_;
    // Start bit, data bits, parity bit, stop bits.
    const int bits = 1 + mode_.dataBits + (mode_.parity == 'n' ? 0 : 1) + mode_.stopBits;
    // Rounded up to a whole microsecond: at 9600 baud with 8 data bits, no parity and 1 stop bit,
    // 4 characters of 10 bits take 4167 µs. The slice caps the wait on slow lines.
    const auto wait = std::chrono::microseconds(
        (std::int64_t{kSecondCheckByteChars} * bits * 1'000'000 + mode_.baud - 1) / mode_.baud);
    return std::min<std::chrono::microseconds>(wait, slice_);
}

bool CDf1Port::readByte(std::uint8_t& byte, std::chrono::microseconds wait)
{
    // The line is polled only once the buffer is used up. A time-out, a poll error and an empty
    // read all return false.
    if (taken_ == pending_.size()) {
        pending_.clear();
        taken_ = 0;
        pollfd p{port_.fd(), POLLIN, 0};
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
        // Whole seconds are split off because the nanosecond field must stay below one second; 250
        // ms becomes 0 s and 250,000,000 ns.
        const timespec timeout{static_cast<time_t>(seconds.count()),
                               static_cast<long>(std::chrono::nanoseconds(wait - seconds).count())};
        if (ppoll(&p, 1, &timeout, nullptr) <= 0)
            return false;
        std::uint8_t buffer[512];
        const std::size_t n = port_.read(buffer, sizeof buffer);
        pending_.assign(buffer, buffer + n);
        if (n == 0)
            return false;
    }
    byte = pending_[taken_++];
    return true;
}

int CDf1Port::SendFrame(std::uint8_t cmd, std::span<const std::uint8_t> data)
{
    if (!port_.isOpen())
        return kLinkNotOpen;
    // Wraps from 65535 to 0 and is sent low byte first.
    ++tns;
    std::vector<std::uint8_t> body{kDestination, kSource, cmd, 0x00, static_cast<std::uint8_t>(tns),
                                   static_cast<std::uint8_t>(tns >> 8)};
    body.insert(body.end(), data.begin(), data.end());
    write(df1::encodeFrame(body, crc_ ? df1::CheckKind::Crc : df1::CheckKind::Bcc));

    std::uint8_t scratch[300];
    std::size_t length = sizeof scratch;
    const int result = ReceiveFrame(scratch, length, kAckTimeoutMs);
    // ReceiveFrame reports an ACK as success with length 0, which sets it apart from a frame
    // carrying data.
    if (result == kLinkOk && length == 0)
        return kLinkOk;  // DLE ACK
    if (result == kLinkNoAnswer)
        return kLinkNoAnswer;
    return kLinkNak;  // DLE NAK, or a frame where the ACK belonged
}

int CDf1Port::Transact(std::uint8_t cmd, std::span<const std::uint8_t> data, std::uint8_t* reply,
                       std::size_t& replyLength, int timeoutMs)
{
    int result = SendFrame(cmd, data);
    // One repeat only, and only if the frame was refused or went unanswered. Since SendFrame turns
    // other receive errors into kLinkNak, they are repeated too; a closed port is not.
    if (result == kLinkNak || result == kLinkNoAnswer)
        result = SendFrame(cmd, data);
    if (result != kLinkOk)
        return result;
    return ReceiveFrame(reply, replyLength, timeoutMs);
}

int CDf1Port::ReceiveFrame(std::uint8_t* buffer, std::size_t& length, int timeoutMs)
{
    if (!port_.isOpen())
        return kLinkNotOpen;
    const std::size_t capacity = length;
    // Counts empty reads over the whole call: 1000 ms gives 5, and the fifth one ends it. Arriving
    // bytes do not restore it, and a missing second check byte uses up one.
    int budget = timeoutMs / kEmptyReadUnitMs + 1;
    const auto next = [&](std::uint8_t& b) {
        while (!readByte(b))
            if (--budget <= 0)
                return false;
        return true;
    };
    std::uint8_t b = 0;
    for (;;) {
        if (!next(b))
            return kLinkNoAnswer;
        // Anything before a DLE is skipped, so line noise ahead of a frame does no harm.
        if (b != df1::DLE)
            continue;
        if (!next(b))
            return kLinkNoAnswer;
        if (b == df1::ACK || b == df1::NAK) {
            length = 0;
            return b == df1::ACK ? kLinkOk : kLinkNak;
        }
        if (b == df1::ENQ) {
            SendControl(lastControl_);
            continue;
        }
        if (b != df1::STX)
            continue;

        // The kind given here does not settle the check: both the CRC and the BCC are asked for
        // below, once the number of check bytes is known.
        df1::FrameCheck check(df1::CheckKind::Crc);
        std::size_t stored = 0;
        bool status = false;
        // The six header bytes follow the order SendFrame writes them. They enter the check but
        // are not stored, except a non-zero byte 3, the STS.
        for (int i = 0; i < 6; ++i) {
            if (!next(b))
                return kLinkNoAnswer;
            // A data byte equal to DLE is sent doubled; the pair counts as one byte, in the check
            // as well.
            if (b == df1::DLE) {
                if (!next(b))
                    return kLinkNoAnswer;
                if (b != df1::DLE)
                    return kLinkFraming;
            }
            check.add(b);
            if (i == 3 && b != 0) {
                if (capacity == 0)
                    return kLinkOverflow;
                buffer[stored++] = b;
                status = true;
            }
        }
        for (;;) {
            if (!next(b))
                return kLinkNoAnswer;
            if (b == df1::DLE) {
                if (!next(b))
                    return kLinkNoAnswer;
                if (b == df1::ETX)
                    break;
                if (b != df1::DLE)
                    return kLinkFraming;
            }
            // Tested before storing, so a reply may fill the buffer exactly. A stored STS takes
            // one place: a 4-byte buffer then holds 3 data bytes.
            if (stored == capacity)
                return kLinkOverflow;
            buffer[stored++] = b;
            check.add(b);
        }
        check.addEtx();
        std::uint8_t first = 0, second = 0;
        if (!next(first))
            return kLinkNoAnswer;
        // The check kind is the reply's: a second byte right behind the first makes it CRC-16.
        const bool two = readByte(second, SecondCheckByteWait()) || (--budget, false);
        // The CRC arrives low byte first, so 0x34 then 0x12 is 0x1234.
        const bool good = two ? check.crc() == (first | (second << 8)) : check.bcc() == first;
        if (good) {
            SendControl(df1::ACK);
            length = stored;
            return status ? kLinkStatus : kLinkOk;
        }
        // After a bad check the loop waits for the peer to repeat the frame, within what is left
        // of the budget.
        SendControl(df1::NAK);
    }
}

}  // namespace kv::vantor
