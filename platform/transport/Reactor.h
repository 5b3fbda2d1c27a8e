// Inside the transport: the threads that serve connections. One reactor serves any number
// of connections with a fixed set of threads: one I/O thread waits on every socket with
// epoll, reads what has arrived with one buffered read, cuts it into frames, hands replies
// to the waiting requests, and queues the other messages; a few dispatch threads call the
// listener, one message of a connection at a time and in arrival order. A server has one
// reactor for all its connections; a connecting channel has one of its own.
#pragma once

#include "platform/transport/Channel.h"
#include "platform/transport/Frame.h"
#include "platform/threads/Deadline.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace kv::transport {

class Reactor;

struct Channel::Connection {
    Connection(int fd, std::shared_ptr<ChannelListener> listener, Options options, std::string peer);
    ~Connection();

    struct Pending {
        bool done = false;
        HRESULT result = S_OK;
        Message reply;
    };

    // Marks the connection closed, fails waiting requests and wakes everyone who waits.
    void shutDown(bool local);
    bool isOpen();
    HRESULT write(const Frame& frame, std::chrono::milliseconds timeout);

    const int fd;
    const std::shared_ptr<ChannelListener> listener;
    const Options options;
    const std::string peer;  // whose connection it is, for the per-peer cap
    std::weak_ptr<Channel> handle;
    // The channel of an accepted connection, held while the server serves it.
    std::shared_ptr<Channel> served;

    std::mutex writeMutex;  // one frame at a time on the socket

    std::mutex mutex;  // everything below
    std::condition_variable changed;
    bool open = true;
    bool closedLocally = false;
    bool detached = false;   // the I/O thread no longer watches the socket
    bool scheduled = false;  // waits for, or is with, a dispatch thread
    bool paused = false;     // not read while its queue is full
    bool finished = false;   // every message handed on, the closing told
    std::uint32_t nextId = 1;
    std::map<std::uint32_t, Pending*> pending;
    std::deque<Message> incoming;

    // The I/O thread's alone: bytes of a frame not yet complete, and since when it waits.
    std::vector<std::uint8_t> partial;
    std::optional<kv::threads::Clock::time_point> frameStarted;
};

class Reactor : public std::enable_shared_from_this<Reactor> {
public:
    using ConnectionPtr = std::shared_ptr<Channel::Connection>;

    // With `listenFd`, accepts on it (and owns it, also on failure), each connection a channel with
    // `acceptListener`. E_OUTOFMEMORY (or E_FAIL) when its descriptors or threads cannot be had.
    static HRESULT create(Options options, unsigned dispatchThreads, std::shared_ptr<Reactor>& out,
                          int listenFd = -1, std::shared_ptr<ChannelListener> acceptListener = nullptr);
    ~Reactor();
    Reactor(const Reactor&) = delete;
    Reactor& operator=(const Reactor&) = delete;

    // Serves a connected socket; false when it cannot (the socket is then the caller's).
    bool add(const ConnectionPtr& connection);
    // Stops the threads (joined, unless called from one of them) and closes every connection.
    void stop();

    // A dispatch thread took messages off a paused connection: read it again.
    void resume(Channel::Connection& connection);
    // The connection has something for a dispatch thread.
    void schedule(ConnectionPtr connection);

private:
    explicit Reactor(Options options);
    void ioLoop();
    void dispatchLoop();
    // Reads what the socket holds; false when the connection ended.
    bool readFrom(Channel::Connection& c);
    // Hands over the whole frames at the front of `bytes`; how many bytes they took, or
    // nothing when the stream is not this protocol.
    std::optional<std::size_t> takeFrames(Channel::Connection& c, std::span<const std::uint8_t> bytes);
    void detach(const ConnectionPtr& c);
    void acceptAll();
    bool acceptOne();
    // Closes connections whose frame is overdue; the time until the next one is.
    int expireFrames();
    void wake();
    // A dispatch thread's turn at one connection.
    void dispatch(const ConnectionPtr& c);

    const Options options_;
    int epoll_ = -1;
    int wakeFd_ = -1;
    int listenFd_ = -1;
    int spareFd_ = -1;  // given up to accept and close a connection when descriptors run out
    std::shared_ptr<ChannelListener> acceptListener_;
    bool acceptPaused_ = false;
    kv::threads::Clock::time_point acceptPausedUntil_{};
    std::chrono::milliseconds acceptBackoff_{0};

    // The I/O thread's alone.
    std::unordered_map<Channel::Connection*, ConnectionPtr> connections_;
    std::map<std::string, std::size_t> perPeer_;
    std::vector<std::uint8_t> readBuffer_;

    std::atomic<bool> halted_{false};  // stopping: the dispatch threads hand on nothing more

    std::mutex mutex_;  // everything below
    std::condition_variable ready_;
    bool stopping_ = false;
    std::deque<ConnectionPtr> runnable_;
    std::vector<ConnectionPtr> added_;     // for the I/O thread to watch
    std::vector<ConnectionPtr> finished_;  // for the I/O thread to forget
    std::thread io_;
    std::vector<std::thread> dispatchers_;
};

}  // namespace kv::transport
