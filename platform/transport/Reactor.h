// Inside the transport: the threads that serve connections. One reactor serves any number
// of connections with a fixed set of threads: each of its reading threads waits with epoll
// on the sockets given to it (a connection stays with one reading thread for its life, so
// that its frames keep their order), reads what has arrived with one buffered read, cuts it
// into frames, hands replies to the waiting requests, and queues the other messages; a few
// dispatch threads call the listener, one message of a connection at a time and in arrival
// order. A server has one reactor for all its connections; a connecting channel has one of
// its own, with one reading thread.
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
struct ReadLoop;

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
    HRESULT write(Frame::Kind kind, std::uint32_t id, const Message& message, std::chrono::milliseconds timeout);

    const int fd;
    const std::shared_ptr<ChannelListener> listener;
    const Options options;
    const std::string peer;  // whose connection it is, for the per-peer cap
    std::weak_ptr<Channel> handle;
    // The channel of an accepted connection, held while the server serves it.
    std::shared_ptr<Channel> served;

    std::mutex writeMutex;  // one frame at a time on the socket, and the buffer it is encoded in
    std::vector<std::uint8_t> writeBuffer;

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

    // The reading thread that watches the socket; set before it does.
    ReadLoop* loop = nullptr;
    // The reading thread's alone: bytes of a frame not yet complete, and since when it waits.
    std::vector<std::uint8_t> partial;
    std::optional<kv::threads::Clock::time_point> frameStarted;
};

// One reading thread of a reactor and the connections it watches.
struct ReadLoop {
    using ConnectionPtr = std::shared_ptr<Channel::Connection>;

    ReadLoop() = default;
    ~ReadLoop();
    ReadLoop(const ReadLoop&) = delete;
    ReadLoop& operator=(const ReadLoop&) = delete;
    void wake();

    int epoll = -1;
    int wakeFd = -1;
    std::thread thread;
    // Connections given to it and not yet forgotten; a new one goes to the least loaded.
    std::atomic<std::size_t> load{0};

    // Its thread's alone.
    std::unordered_map<Channel::Connection*, ConnectionPtr> connections;
    std::vector<std::uint8_t> readBuffer;
    std::vector<Message> messages;  // of one read, kept to spare the allocation

    // Under the reactor's mutex.
    std::vector<ConnectionPtr> added;     // for the thread to watch
    std::vector<ConnectionPtr> finished;  // for the thread to forget
};

class Reactor : public std::enable_shared_from_this<Reactor> {
public:
    using ConnectionPtr = std::shared_ptr<Channel::Connection>;

    // With `listenFd`, accepts on it (and owns it, also on failure), each connection a channel with
    // `acceptListener`. E_OUTOFMEMORY (or E_FAIL) when its descriptors or threads cannot be had.
    static HRESULT create(Options options, unsigned readThreads, unsigned dispatchThreads,
                          std::shared_ptr<Reactor>& out, int listenFd = -1,
                          std::shared_ptr<ChannelListener> acceptListener = nullptr);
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
    void ioLoop(ReadLoop& loop);
    void dispatchLoop();
    // Reads what the socket holds; false when the connection ended.
    bool readFrom(ReadLoop& loop, Channel::Connection& c);
    // Hands over the whole frames at the front of `bytes`; how many bytes they took, or
    // nothing when the stream is not this protocol.
    std::optional<std::size_t> takeFrames(ReadLoop& loop, Channel::Connection& c, std::span<const std::uint8_t> bytes);
    // Starts watching a connection on the reading thread `loop` (the caller's); false when it cannot.
    bool watch(ReadLoop& loop, const ConnectionPtr& c);
    // Forgets connections whose last message has been handed on.
    void forget(ReadLoop& loop, const std::vector<ConnectionPtr>& finished);
    ReadLoop& leastLoaded();
    void detach(const ConnectionPtr& c);
    void acceptAll(ReadLoop& loop);
    bool acceptOne(ReadLoop& loop);
    // Closes connections whose frame is overdue; the time until the next one is.
    int expireFrames(ReadLoop& loop);
    // A dispatch thread's turn at one connection.
    void dispatch(const ConnectionPtr& c);

    const Options options_;
    std::vector<std::unique_ptr<ReadLoop>> loops_;  // the first also accepts
    int listenFd_ = -1;
    int spareFd_ = -1;  // given up to accept and close a connection when descriptors run out
    std::shared_ptr<ChannelListener> acceptListener_;
    bool acceptPaused_ = false;
    kv::threads::Clock::time_point acceptPausedUntil_{};
    std::chrono::milliseconds acceptBackoff_{0};

    std::atomic<bool> halted_{false};  // stopping: the dispatch threads hand on nothing more

    std::mutex peersMutex_;  // accepted connections, counted when accepted and when forgotten
    std::size_t accepted_ = 0;
    std::map<std::string, std::size_t> perPeer_;

    std::mutex mutex_;  // everything below, and each loop's lists
    std::condition_variable ready_;
    bool stopping_ = false;
    std::deque<ConnectionPtr> runnable_;
    std::vector<std::thread> dispatchers_;
};

}  // namespace kv::transport
