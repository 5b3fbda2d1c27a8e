/*
 * Sends one image file to one module over TFTP. run() is meant for a thread of its own: it loops
 * in serve(), which passes each datagram to handle(), and an accepted read request goes on to
 * sendFile(), which sends a block and waits for its ACK before the next. Other threads follow the
 * transfer through the wait functions, which share bytesSent_, served_ and ended_ with it under
 * mutex_ and changed_, and end it with stop(). open() may be called first to learn the port;
 * otherwise serve() does it.
 */
#include "drivers/snmp/TftpServer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

namespace kv::snmp {

namespace {

constexpr std::size_t kBlock = 512;
// Opcode and block number take two bytes each, so a full data packet is 516 bytes.
constexpr std::size_t kPacket = 4 + kBlock;
// Multiplied by pollMs in sendFile(): with 200 ms a block is repeated after 1000 ms.
constexpr int kResendAfter = 5;  // waits without an answer

enum Opcode : std::uint16_t { kRrq = 1, kWrq = 2, kData = 3, kAck = 4, kError = 5 };

const char* errorText(int code)
{
    static const char* const kTexts[] = {"Undefined error code", "File not found", "Access violation",
                                         "Disk full or allocation exceeded", "Illegal TFTP operation",
                                         "Unknown transfer ID", "File already exists", "No such user"};
    return code >= 0 && code <= 7 ? kTexts[code] : kTexts[0];
}

bool sendTo(int fd, const std::uint8_t* packet, std::size_t size, const sockaddr_in& to)
{
    return ::sendto(fd, packet, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(size);
}

void sendError(int fd, int code, const sockaddr_in& to)
{
    if (code < 0 || code > 7)
        code = 0;
    const char* text = errorText(code);
    // Opcode and code are big-endian 16-bit values whose high bytes are zero. The longest text has
    // 32 characters, so with its nul and the header it takes 37 of the 64 bytes.
    std::array<std::uint8_t, 64> packet{0, kError, 0, static_cast<std::uint8_t>(code)};
    const std::size_t length = std::strlen(text);
    std::memcpy(packet.data() + 4, text, length + 1);
    sendTo(fd, packet.data(), 4 + length + 1, to);
}

// Both sides are in network byte order, so they are compared without conversion.
bool sameEndpoint(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Reads the image one block ahead; in netascii a line feed goes out as CR LF and a carriage
// return as CR NUL, and a pair may be split across two blocks.
class BlockReader {
public:
    // The file is borrowed and must stay open as long as the reader is used.
    BlockReader(std::FILE* file, bool netascii) : file_(file), netascii_(netascii) {}
    // The block's length, or -1 on a read error.
    int read(std::uint8_t* out)
    {
        if (!netascii_) {
            const std::size_t n = std::fread(out, 1, kBlock, file_);
            return std::ferror(file_) ? -1 : static_cast<int>(n);
        }
        std::size_t n = 0;
        while (n < kBlock) {
            // The second half of a pair goes out before anything new is read. If a line feed is
            // met with 511 bytes filled, CR becomes the last byte of this block and LF the first
            // of the next.
            if (pending_ >= 0) {
                out[n++] = static_cast<std::uint8_t>(pending_);
                pending_ = -1;
                continue;
            }
            const int c = std::getc(file_);
            if (c == EOF)
                break;
            if (c == '\n' || c == '\r') {
                out[n++] = '\r';
                pending_ = c == '\n' ? '\n' : 0;
            } else {
                out[n++] = static_cast<std::uint8_t>(c);
            }
        }
        return std::ferror(file_) ? -1 : static_cast<int>(n);
    }

private:
    std::FILE* file_;
    bool netascii_;
    // -1 means none, since 0 is a valid pending byte: the NUL after a carriage return.
    int pending_ = -1;
};

}  // namespace

TftpServer::TftpServer(TftpSettings settings) : settings_(std::move(settings))
{
    // Nothing reads this event, so once stop() has written to it, it stays readable and every
    // later wait() ends at once, even if stop() came before run().
    stopEvent_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

// The descriptors closed here are the ones wait() polls, so the thread in run() must have ended
// before the object is destroyed.
TftpServer::~TftpServer()
{
    if (listen_ >= 0)
        ::close(listen_);
    if (stopEvent_ >= 0)
        ::close(stopEvent_);
}

bool TftpServer::open()
{
    listen_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = settings_.bindAddress;
    local.sin_port = htons(settings_.port);
    // A missing stop event is a failure too, because without it a running wait could not be ended
    // from outside.
    if (listen_ < 0 || stopEvent_ < 0 ||
        ::bind(listen_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        if (listen_ >= 0)
            ::close(listen_);
        // Back to -1, so that the destructor does not close the descriptor twice and serve() can
        // try again.
        listen_ = -1;
        state_ = kTftpSocketFailed;
        return false;
    }
    return true;
}

// Tells the real port when the settings ask for port 0 and the system chooses one. It needs a
// successful open(); before that the result is 0.
std::uint16_t TftpServer::port() const
{
    sockaddr_in local{};
    socklen_t size = sizeof local;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&local), &size);
    return ntohs(local.sin_port);
}

void TftpServer::stop()
{
    const std::uint64_t one = 1;
    // An eventfd takes writes of exactly eight bytes.
    [[maybe_unused]] const ssize_t n = ::write(stopEvent_, &one, sizeof one);
}

// Returns 1 when fd has something to report, 0 on time-out, and -1 on stop or a failed poll. Stop
// wins over a datagram that is ready at the same moment. A signal starts the full waiting time
// again.
int TftpServer::wait(int fd, int ms)
{
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopEvent_, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(fds, 2, ms);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || (fds[1].revents & POLLIN))
            return -1;
        return ready == 0 ? 0 : 1;
    }
}

void TftpServer::run()
{
    const Outcome outcome = serve();
    std::lock_guard lock(mutex_);
    // Both flags change under one lock, so a waiter that sees the end also sees whether the file
    // was served.
    served_ = outcome == Outcome::Served;
    ended_ = true;
    changed_.notify_all();
}

void TftpServer::progressed()
{
    // The counter is atomic and was raised outside the lock. Taking the lock before notifying
    // keeps the wake-up from falling between a waiter's check and its sleep, where it would be
    // lost.
    std::lock_guard lock(mutex_);
    changed_.notify_all();
}

std::uint32_t TftpServer::waitForProgress(std::uint32_t seen, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    // Returns on new bytes, on the end of the thread or on time-out; a result equal to `seen`
    // means that no progress was made.
    changed_.wait_for(lock, timeout, [&] { return ended_ || bytesSent_.load() != seen; });
    return bytesSent_.load();
}

TftpServer::Sent TftpServer::waitUntilSent(std::uint32_t target, std::chrono::milliseconds stall)
{
    return waitUntil([&] { return bytesSent_.load() >= target; }, stall);
}

TftpServer::Sent TftpServer::waitUntilServed(std::chrono::milliseconds stall)
{
    // Reaching the byte count is not enough here: served_ is set only after run() has its outcome.
    return waitUntil([&] { return served_; }, stall);
}

TftpServer::Sent TftpServer::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds stall)
{
    // What is awaited and the end are read under one lock: a thread that ended after the
    // last block has counted it, so that end is no failure.
    std::unique_lock lock(mutex_);
    std::uint32_t seen = bytesSent_.load();
    auto lastChange = std::chrono::steady_clock::now();
    for (;;) {
        // done() runs with mutex_ held, so it must not lock it again. It is asked before ended_,
        // which lets a finished transfer count as reached.
        if (done())
            return Sent::Reached;
        if (const std::uint32_t now = bytesSent_.load(); now != seen) {
            seen = now;
            lastChange = std::chrono::steady_clock::now();
        }
        if (ended_)
            return Sent::Ended;
        // A stall of 0 waits without limit. Otherwise the deadline counts from the last new byte,
        // so a wake-up without progress does not extend it: with a stall of 10 s and the last
        // bytes at 3 s, it stays at 13 s. After a time-out the count and the end are looked at
        // once more, since either may have changed while the lock was being regained.
        if (stall.count() == 0)
            changed_.wait(lock);
        else if (changed_.wait_until(lock, lastChange + stall) == std::cv_status::timeout &&
                 bytesSent_.load() == seen && !ended_)
            return Sent::Stalled;
    }
}

bool TftpServer::ended() const
{
    std::lock_guard lock(mutex_);
    return ended_;
}

TftpServer::Outcome TftpServer::serve()
{
    if (listen_ < 0 && !open())
        return Outcome::Refused;
    for (;;) {
        const int ready = wait(listen_, settings_.pollMs);
        if (ready < 0)
            return Outcome::Stopped;
        if (ready == 0)
            continue;
        std::uint8_t packet[kPacket];
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        const ssize_t n =
            ::recvfrom(listen_, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (n < 0)
            return Outcome::Refused;
        if (n == 0)
            continue;
        // Refused means go on listening, so a module whose transfer broke off can ask again and
        // starts from block 1. The transfer runs inside this call; requests arriving meanwhile
        // wait in the listening socket.
        if (const Outcome outcome = handle(packet, static_cast<std::size_t>(n), from); outcome != Outcome::Refused)
            return outcome;
    }
}

TftpServer::Outcome TftpServer::handle(const std::uint8_t* data, std::size_t size, const sockaddr_in& from)
{
    // A datagram too short for an opcode counts as opcode 0, which no request uses.
    const std::uint16_t opcode = size >= 2 ? static_cast<std::uint16_t>(data[0] << 8 | data[1]) : 0;
    if (opcode != kRrq && opcode != kWrq)
        return Outcome::Refused;  // a stray datagram is not answered

    // The transfer ID: a socket of its own. It is not connected to the requester, so that
    // a packet from anyone else reaches it and is answered with error 5 (a connected socket
    // would leave that to the kernel's port-unreachable).
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Outcome::Refused;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // The port stays 0, so the system picks a free one, and the module sends its ACKs there.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = settings_.bindAddress;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        return Outcome::Refused;

    // Only the address is compared, since the module may send from any port. Writing is refused to
    // everyone.
    if (opcode == kWrq || from.sin_addr.s_addr != settings_.module.s_addr) {
        sendError(fd, 2, from);
        return Outcome::Refused;
    }
    const auto* begin = reinterpret_cast<const char*>(data);
    const char* name = begin + 2;
    // Name and mode must each end with a nul inside the datagram, or the string comparisons below
    // would run past it. In a 14-byte request for "a.bin" in "octet" mode the name starts at 2 and
    // the mode at 8; anything after the mode is ignored.
    const char* nameEnd = static_cast<const char*>(std::memchr(name, 0, size - 2));
    const char* mode = nameEnd ? nameEnd + 1 : nullptr;
    const char* modeEnd =
        mode ? static_cast<const char*>(std::memchr(mode, 0, size - static_cast<std::size_t>(mode - begin))) : nullptr;
    if (!modeEnd) {
        sendError(fd, 4, from);
        return Outcome::Refused;
    }
    const bool netascii = ::strcasecmp(mode, "netascii") == 0;
    if (!netascii && ::strcasecmp(mode, "octet") != 0) {
        sendError(fd, 4, from);
        return Outcome::Refused;
    }
    // The requested name is only compared and never used as a path: the file opened is the image
    // from the settings. An empty configured name matches no request.
    if (::strcasecmp(name, settings_.fileName.c_str()) != 0 || settings_.fileName.empty()) {
        sendError(fd, 1, from);
        return Outcome::Refused;
    }
    return sendFile(fd, from, netascii);
}

TftpServer::Outcome TftpServer::sendFile(int fd, const sockaddr_in& peer, bool netascii)
{
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(settings_.image.c_str(), "rb"));
    if (!file) {
        sendError(fd, 0, peer);
        return Outcome::Refused;
    }
    BlockReader reader(file.get(), netascii);
    // Two buffers let the next block be read while the current one awaits its ACK, and keep the
    // current packet unchanged for a repeat.
    std::array<std::uint8_t, kPacket> buffers[2];
    int lengths[2];
    int current = 0;
    lengths[current] = reader.read(buffers[current].data() + 4);
    std::uint16_t block = 1;
    const auto resendAfter = std::chrono::milliseconds(settings_.pollMs) * kResendAfter;
    for (;;) {
        // A read error in the block read ahead shows up here, after the block before it has been
        // acknowledged.
        if (lengths[current] < 0) {
            sendError(fd, 0, peer);
            return Outcome::Refused;
        }
        std::uint8_t* packet = buffers[current].data();
        packet[0] = 0;
        packet[1] = kData;
        packet[2] = static_cast<std::uint8_t>(block >> 8);
        packet[3] = static_cast<std::uint8_t>(block);
        const std::size_t packetSize = 4 + static_cast<std::size_t>(lengths[current]);
        if (!sendTo(fd, packet, packetSize, peer))
            return Outcome::Refused;
        auto resendAt = std::chrono::steady_clock::now() + resendAfter;
        const int next = 1 - current;
        // A short block is the last one, so nothing is read after it. An image of 1024 bytes in
        // octet mode goes out as blocks of 512, 512 and 0 bytes, because the empty one is needed
        // to mark the end.
        lengths[next] = lengths[current] == static_cast<int>(kBlock) ? reader.read(buffers[next].data() + 4) : 0;

        // The block goes again only when its time-out passes without its ACK: answering a
        // duplicate ACK with the block again would double every block from then on.
        for (;;) {
            // Rounding up keeps a remainder below one millisecond from becoming 0 and making the
            // loop spin; a deadline already passed gives 0 instead of a negative value, which poll
            // would take as endless.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(resendAt - std::chrono::steady_clock::now());
            const int ready = wait(fd, static_cast<int>(std::max<std::int64_t>(0, left.count())));
            if (ready < 0)
                return Outcome::Stopped;
            if (ready == 0) {
                // Repeats are not counted here: the block goes out again until its ACK, an error
                // packet, a failed receive or stop() ends the wait.
                sendTo(fd, packet, packetSize, peer);
                resendAt = std::chrono::steady_clock::now() + resendAfter;
                continue;
            }
            std::uint8_t answer[kPacket];
            sockaddr_in from{};
            socklen_t fromSize = sizeof from;
            const ssize_t n =
                ::recvfrom(fd, answer, sizeof answer, 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
            if (n < 0)
                return Outcome::Refused;
            const std::uint16_t opcode = n >= 2 ? static_cast<std::uint16_t>(answer[0] << 8 | answer[1]) : 0;
            if (!sameEndpoint(from, peer)) {
                // Not this transfer's peer: tell the sender and go on undisturbed. An error
                // is not answered, so that two servers cannot keep answering each other.
                if (opcode != kError)
                    sendError(fd, 5, from);
                continue;
            }
            if (opcode == kError)
                return Outcome::Refused;
            // Block numbers are 16-bit unsigned and wrap after 65535.
            if (opcode == kAck && n >= 4 && static_cast<std::uint16_t>(answer[2] << 8 | answer[3]) == block)
                break;
        }
        // Only acknowledged bytes count, and each block once, however often it was sent. In
        // netascii these are the converted bytes, so the sum can exceed the file size.
        bytesSent_ += static_cast<std::uint32_t>(lengths[current]);
        progressed();
        if (lengths[current] < static_cast<int>(kBlock))
            return Outcome::Served;
        ++block;
        // The block read ahead becomes the current one, and its old buffer takes the next read.
        current = next;
    }
}

}  // namespace kv::snmp
