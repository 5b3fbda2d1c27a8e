// A DF1 full-duplex station on the master side of a pseudo-terminal pair, for tests and
// demos of the DF1 library and its drivers. It is written from the protocol alone and
// shares no code with the library's frame codec, so a shared mistake cannot hide.
//
// It acknowledges good frames (ACK), rejects bad ones (NAK), answers ENQ with its last
// response, drops duplicates after acknowledging them, answers PCCC commands with a
// small responder, sends unsolicited commands, paces its bytes at a baud rate when
// asked, and keeps a timestamped transcript. Fault knobs make it misbehave on purpose.
#pragma once

#include "simulators/df1peer/Df1Receiver.h"
#include "simulators/df1peer/PtyLine.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kv::sim {

using Bytes = std::vector<std::uint8_t>;

struct TranscriptEntry {
    double ms;          // since the peer started
    char direction;     // '<' from the line, '>' to the line
    std::string kind;   // frame, ack, nak, enq, bad, duplicate, raw, noack
    Bytes body;         // a frame's body (DST SRC CMD STS TNS data), unstuffed
};

// A controller behind the station that answers PCCC commands in place of the small
// responder. Called on the peer's thread.
class PcccDevice {
public:
    virtual ~PcccDevice() = default;
    struct Reply {
        std::uint8_t sts = 0;
        Bytes data;
    };
    // The reply to CMD with its data (FNC first); none leaves the command unanswered.
    virtual std::optional<Reply> command(std::uint8_t cmd, const Bytes& data) = 0;
    // The rate at which the device listens; frames sent at another rate are noise to it.
    virtual std::uint32_t baud() const = 0;
};

struct PeerOptions {
    bool crc = true;
    std::uint32_t paceBaud = 0;  // 0: no pacing; else 10 bit times per byte, both directions
};

class Df1Peer : private PtyLine::Station {
public:
    explicit Df1Peer(PeerOptions options = {});
    ~Df1Peer();
    Df1Peer(const Df1Peer&) = delete;
    Df1Peer& operator=(const Df1Peer&) = delete;

    // Opens the pseudo-terminal pair and starts the peer's thread; false on failure.
    bool start();
    void stop();
    const std::string& slavePath() const { return line_.slavePath(); }
    int masterFd() const { return line_.masterFd(); }

    // Fault knobs; each count applies to the next frames it concerns.
    void badCheck(int frames);        // frames the peer sends get a wrong check
    void withholdAcks(int frames);    // good frames are taken but their ACK is lost; the ENQ gets it
    void nakFrames(int frames);       // good frames received are answered with NAK
    void replyDelay(std::chrono::milliseconds delay);
    void silent(bool on);             // no ACK and no reply to anything
    // The next reply carries this STS (and, for 0xF0, EXT STS as its first data byte).
    void replyStatus(std::uint8_t sts, std::uint8_t ext = 0);
    // Extra bytes inserted in the data of the next frame sent (e.g. DLE STX).
    void corruptNextData(Bytes raw);

    // Puts `device` behind the station (before start; null: the small responder).
    void attach(PcccDevice* device) { device_ = device; }

    // Sends a command frame to the library (DST, SRC = this station, CMD, STS 0, TNS).
    void sendCommand(std::uint8_t dst, std::uint8_t cmd, std::uint16_t tns, const Bytes& data);
    // Sends the raw bytes as they are.
    void sendRaw(const Bytes& bytes);

    std::vector<TranscriptEntry> transcript() const;
    // Waits until `done` holds for the transcript, at most `timeout`.
    bool waitFor(const std::function<bool(const std::vector<TranscriptEntry>&)>& done,
                 std::chrono::milliseconds timeout) const;
    // The data blocks written by write-block commands (address, bytes), in order.
    std::vector<std::pair<std::uint32_t, Bytes>> writtenBlocks() const;

    static std::uint8_t bcc(const Bytes& body);
    static std::uint16_t crc(const Bytes& body);  // over the body and ETX
    Bytes frame(const Bytes& body, bool corruptCheck = false) const;

private:
    PtyLine::Clock::time_point tick(PtyLine::Clock::time_point now, bool outIdle) override;
    void received(std::uint8_t b) override;
    std::chrono::nanoseconds byteTime() const override;
    void symbolReceived(std::uint8_t symbol);
    void frameReceived(const Bytes& body, bool checkOk);
    std::optional<Bytes> respond(const Bytes& command);
    bool wrongSpeed() const;
    void queueOut(const Bytes& bytes);
    void record(char direction, std::string kind, Bytes body = {});
    void sendFrame(const Bytes& body);
    double nowMs() const;

    PeerOptions options_;
    PcccDevice* device_ = nullptr;
    std::chrono::steady_clock::time_point start_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    PtyLine line_{*this, mutex_};
    std::vector<TranscriptEntry> transcript_;
    std::vector<std::pair<std::uint32_t, Bytes>> blocks_;

    // Knobs.
    int badCheck_ = 0, withhold_ = 0, naks_ = 0;
    bool silent_ = false;
    std::chrono::milliseconds replyDelay_{0};
    int forcedSts_ = -1;
    std::uint8_t forcedExt_ = 0;
    Bytes corruptData_;
    Bytes withheldReply_;

    // Receiver.
    Df1Receiver rx_;
    bool checking_ = false;  // the frame's check bytes come
    Bytes rxCheck_;
    std::uint8_t lastResponse_ = 0x15;
    Bytes lastAccepted_;  // SRC CMD TNS of the last accepted frame
    // Frames waiting for the line to be free: the body and when it may go.
    std::deque<std::pair<std::chrono::steady_clock::time_point, Bytes>> pendingFrames_;
    Bytes lastSent_;
    bool awaitingAck_ = false;
    std::chrono::steady_clock::time_point ackDeadline_{};
    int resends_ = 0;
};

}  // namespace kv::sim
