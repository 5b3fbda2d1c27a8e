// CDf1Port: one PCCC request and its reply in DF1 full-duplex frames on a COM port that
// the driver opens itself. Requests go to station 0 from station 0x3F; the TNS is one
// counter for the whole library, advanced by every frame sent (a repetition too). The
// port starts in CRC-16 mode; a reply's check is told by whether a second check byte
// follows the first (see SecondCheckByteWait).
//
// Results: 0 success; -1 reply longer than the buffer; -2 framing error; -3 no answer;
// -4 port not open; -5 the reply carries a non-zero STS (stored as its first byte);
// -6 port settings could not be applied; -7 NAK; -8 settings text rejected.
#pragma once

#include "platform/serial/ComPort.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kv::vantor {

inline constexpr int kLinkOk = 0, kLinkOverflow = -1, kLinkFraming = -2, kLinkNoAnswer = -3, kLinkNotOpen = -4,
                     kLinkStatus = -5, kLinkSettings = -6, kLinkNak = -7, kLinkBadSettings = -8;

class CDf1Port {
public:
    // Each read waits up to `readSlice` for a byte (250 ms on a real line); a receive
    // with time-out T allows T / 250 + 1 reads that return nothing.
    explicit CDf1Port(std::chrono::milliseconds readSlice = std::chrono::milliseconds(250)) : slice_(readSlice) {}

    // Opens "COMn" through the serial layer's mapping and applies `settings`; any
    // failure leaves the port closed.
    int Open(int comNumber, std::string_view settings);
    void Close();
    bool IsOpen() const { return port_.isOpen(); }
    // "baud,parity,data,stop".
    int SetSettings(std::string_view settings);

    int Transact(std::uint8_t cmd, std::span<const std::uint8_t> data, std::uint8_t* reply, std::size_t& replyLength,
                 int timeoutMs);
    // Writes one request frame and waits 1000 ms for its ACK.
    int SendFrame(std::uint8_t cmd, std::span<const std::uint8_t> data);
    int ReceiveFrame(std::uint8_t* buffer, std::size_t& length, int timeoutMs);
    void SendControl(std::uint8_t control);
    void WriteByte(std::uint8_t byte);

    void SetCrcMode() { crc_ = true; }
    void SetBccMode() { crc_ = false; }
    bool IsCrcMode() const { return crc_; }

    // How long a reply's first check byte waits for a second one. In CRC-16 mode the
    // second byte is expected, and the wait is one read slice. In BCC mode a second byte
    // comes only from a CRC-16 reply, right behind the first: the wait is a few character
    // times at the line's speed, not a slice after every reply.
    std::chrono::microseconds SecondCheckByteWait() const;

private:
    bool readByte(std::uint8_t& byte) { return readByte(byte, slice_); }
    bool readByte(std::uint8_t& byte, std::chrono::microseconds wait);
    void write(const std::vector<std::uint8_t>& bytes);

    serial::ComPort port_;
    std::chrono::milliseconds slice_;
    serial::Mode mode_;  // as last applied; baud 0 before that
    bool crc_ = true;
    std::uint8_t lastControl_ = 0x15;
    std::vector<std::uint8_t> pending_;  // read from the line, not yet taken
    std::size_t taken_ = 0;
};

}  // namespace kv::vantor
