// The master side of a pseudo-terminal pair as the station's serial line, with the thread
// that drives it. Bytes from the line reach the station at the line's pace, the station's
// bytes go out at that pace, and the station's own deadlines wake the thread. The thread
// sleeps in poll between events.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <termios.h>
#include <thread>
#include <vector>

namespace kv::sim {

class PtyLine {
public:
    using Clock = std::chrono::steady_clock;

    // The station on the line. Every call comes on the line's thread with the station's
    // mutex held.
    class Station {
    public:
        virtual ~Station() = default;
        // Timed work, and work that waited for the line to be idle (`outIdle`: all of the
        // station's bytes are out). Returns when it wants to be called next (max: never).
        virtual Clock::time_point tick(Clock::time_point now, bool outIdle) = 0;
        virtual void received(std::uint8_t byte) = 0;
        // Whether bytes that arrive now reach the station at all (a line set to another
        // speed than the station's is noise to it).
        virtual bool hears() const { return true; }
        // The time one byte takes on the line; 0: no pacing.
        virtual std::chrono::nanoseconds byteTime() const = 0;
        // Bytes that crossed the line, either way.
        virtual void crossed(std::size_t) {}
    };

    // `mutex` is the station's, held by the thread except while it sleeps.
    PtyLine(Station& station, std::mutex& mutex);
    ~PtyLine();
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    // Opens the pair with raw settings (at `speed` when not 0) and starts the thread.
    bool start(speed_t speed = 0);
    void stop();
    const std::string& slavePath() const { return slave_; }
    int masterFd() const { return master_; }

    // Queues bytes for the line (call with the station's mutex held).
    void send(const std::vector<std::uint8_t>& bytes);
    // Makes the thread look again at the station (call after changing its state from
    // another thread).
    void wake();
    // Whether a received byte is right behind the current one; takes it when `take`.
    bool nextByte(std::uint8_t& byte, bool take);

private:
    void run();

    Station& station_;
    std::mutex& mutex_;
    int master_ = -1;
    int wake_ = -1;
    std::string slave_;
    std::thread thread_;
    bool running_ = false;

    // Bytes with the time they are through the line.
    std::deque<std::pair<Clock::time_point, std::uint8_t>> in_;
    std::deque<std::uint8_t> out_;
    Clock::time_point lastIn_{}, nextOut_{};
};

}  // namespace kv::sim
