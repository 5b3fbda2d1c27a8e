// The TFTP server that hands the firmware image to the module (read requests only, modes
// "netascii" and "octet", one DATA block outstanding). It serves one image that the update
// names, never a path from a request: a read request from the module's address for the
// expected name (without case) gets the image, anything else an error packet. It ends
// after one served request, on stop, or when its socket cannot be set up.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

namespace kv::snmp {

struct TftpSettings {
    std::filesystem::path image;  // the file served
    std::string fileName;         // the name the module asks for
    in_addr module{};             // the only address served
    in_addr bindAddress{};        // any by default
    std::uint16_t port = 69;
    int pollMs = 1000;            // one wait for an answer; a block is resent after five without its ACK
};

enum TftpState : int { kTftpStarted = 0, kTftpSocketFailed = 3 };

class TftpServer {
public:
    explicit TftpServer(TftpSettings settings);
    ~TftpServer();
    TftpServer(const TftpServer&) = delete;
    TftpServer& operator=(const TftpServer&) = delete;

    // Binds the listening socket; false (state 3) when that fails. Port 0 takes a free one.
    bool open();
    std::uint16_t port() const;
    // The thread's body: serves until one read request was answered with the whole image
    // or until stop().
    void run();
    // Wakes the thread; it ends at once, also during a transfer.
    void stop();

    // Data bytes the module has acknowledged.
    std::uint32_t bytesSent() const { return bytesSent_.load(); }
    int state() const { return state_.load(); }
    // Sleeps until the counter differs from `seen`, the thread has ended or `timeout` has
    // passed; returns the counter.
    std::uint32_t waitForProgress(std::uint32_t seen, std::chrono::milliseconds timeout);
    enum class Sent { Reached, Ended, Stalled };
    // Sleeps until the module has acknowledged `target` bytes (Reached, also when the
    // thread has ended since), the thread ended short of them (Ended) or `stall` passed
    // without an acknowledged byte (Stalled; a stall of 0 never expires).
    Sent waitUntilSent(std::uint32_t target, std::chrono::milliseconds stall);
    // Sleeps until the module has acknowledged the image's last block (Reached), the thread
    // has ended without that (Ended) or `stall` passed without an acknowledged byte
    // (Stalled; a stall of 0 never expires).
    Sent waitUntilServed(std::chrono::milliseconds stall);
    bool ended() const;

private:
    enum class Outcome { Refused, Served, Stopped };
    Outcome serve();
    Sent waitUntil(const std::function<bool()>& done, std::chrono::milliseconds stall);
    void progressed();
    Outcome handle(const std::uint8_t* data, std::size_t size, const sockaddr_in& from);
    Outcome sendFile(int fd, const sockaddr_in& peer, bool netascii);
    // Waits for the socket or the stop event: 1 readable, 0 time-out, -1 stop or failure.
    int wait(int fd, int ms);

    TftpSettings settings_;
    int listen_ = -1;
    int stopEvent_ = -1;
    std::atomic<std::uint32_t> bytesSent_{0};
    std::atomic<int> state_{kTftpStarted};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
    bool served_ = false;
};

}  // namespace kv::snmp
