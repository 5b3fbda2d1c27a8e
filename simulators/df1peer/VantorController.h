// A Vantor controller on the master side of a pseudo-terminal pair, written from the
// protocol alone (it shares no code with the driver's link).
//
// Running, it speaks DF1 with CRC-16 and answers the diagnostic-status request in its
// run layout. Asked for flash mode it answers, then switches to BCC and its flash layout
// (serial number, largest segment, flash reason). In flash mode it changes its speed (a
// one-word write at offset 0 holds the speed code, the apply request switches after its
// reply is out), erases, takes segment writes, programs a segment into its flash and,
// on reset, runs again with the flashed revision at its home speed and with CRC-16.
// Bytes that arrive while the line is set to another speed than its own are garbled for
// it, so it stays silent. It paces its bytes at its own speed when asked.
#pragma once

#include "simulators/df1peer/Df1Receiver.h"
#include "simulators/df1peer/PtyLine.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kv::sim {

struct VantorConfig {
    std::uint32_t speed = 2400;     // home speed; runs at it after every reset
    bool pace = true;               // 10 bit times per byte, both directions
    std::uint8_t mode = 2;          // mode byte of the run layout ("Run")
    std::vector<std::uint8_t> runId{0x5A};  // processor-interface bytes of the run layout
    std::uint8_t flashId = 0x5A;    // identifier byte of the flash layout
    std::uint8_t revision = 0x41;   // series << 5 | revision ("C/B")
    std::uint8_t subrevision = 0;
    std::uint32_t serial = 0x00C0FFEE;
    std::uint16_t largestSegment = 944;
    std::uint8_t flashReason = 34;
    std::uint32_t flashSize = 1u << 20;
};

class VantorController : private PtyLine::Station {
public:
    struct Request {
        std::uint8_t cmd;
        std::vector<std::uint8_t> data;  // from the function code on
        bool crc;                        // the check it came with
    };

    explicit VantorController(VantorConfig config = {});
    ~VantorController();
    VantorController(const VantorController&) = delete;
    VantorController& operator=(const VantorController&) = delete;

    bool start();
    void stop();
    const std::string& slavePath() const { return line_.slavePath(); }

    // The next flash-mode request is refused with STS 0xF0 and this extended status.
    void refuseFlashMode(std::uint8_t extendedStatus);

    bool inFlashMode() const;
    // Waits until the controller runs (after a reset), at most `timeout`.
    bool waitUntilRunning(std::chrono::milliseconds timeout) const;
    std::uint32_t speed() const;
    std::vector<Request> requests() const;
    // Bytes that crossed the line at the controller's speed, both directions.
    std::uint64_t lineBytes() const;
    // `size` bytes of the flash from `address` (0xFF where erased or never written).
    std::vector<std::uint8_t> flash(std::uint32_t address, std::size_t size) const;
    // Waits until `done` holds for the requests taken so far, at most `timeout`.
    bool waitFor(const std::function<bool(const std::vector<Request>&)>& done,
                 std::chrono::milliseconds timeout) const;

    static std::uint8_t speedCode(std::uint32_t baud);  // 0 when not a controller speed

private:
    using Bytes = std::vector<std::uint8_t>;
    PtyLine::Clock::time_point tick(PtyLine::Clock::time_point now, bool outIdle) override;
    void received(std::uint8_t b) override;
    bool hears() const override;
    std::chrono::nanoseconds byteTime() const override;
    void crossed(std::size_t bytes) override { lineBytes_ += bytes; }
    void checkByte(std::uint8_t b);
    void frameDone(bool checkOk, bool crc);
    Bytes respond(std::uint8_t cmd, const Bytes& data, std::uint8_t& sts);
    Bytes frame(const Bytes& body) const;

    VantorConfig config_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    PtyLine line_{*this, mutex_};
    std::vector<Request> requests_;
    std::uint64_t lineBytes_ = 0;
    std::map<std::uint32_t, std::uint8_t> flash_;  // written bytes; the rest reads 0xFF

    // Controller state.
    bool flashMode_ = false;
    std::uint32_t speed_;
    std::uint8_t revision_, subrevision_;
    std::uint8_t targetRevision_ = 0, targetSubrevision_ = 0;
    bool programmed_ = false;
    std::uint8_t pendingSpeedCode_ = 0;
    int refuseExt_ = -1;
    Bytes segment_;
    enum class After { Nothing, ChangeSpeed, Flash, Restart } after_ = After::Nothing;

    // Receiver.
    Df1Receiver rx_;
    bool checking_ = false;  // the frame's check bytes come
    Bytes check_;
    std::uint8_t lastControl_ = 0x15;
};

}  // namespace kv::sim
