// The messaging transport that carries diagnostics messages between processes: a
// connection (channel) over a Unix-domain or loopback TCP socket that sends one-way
// messages both ways, requests whose replies it matches by an id of its own (a reply
// needs no property of the caller's to find its request), and tells its listener when
// the peer has closed the connection.
//
// Connections are served by a reactor (see Reactor.h): reading threads, each with the
// connections given to it, read frames and hand replies to the waiting requests (and to a
// listener that takes them at once, the messages it can handle without blocking); dispatch
// threads call the listener for every other message of a connection in arrival order, so
// a listener may send and even make requests on the channel from inside its callback. A
// server serves all its connections with one reactor; a connecting channel has its own
// (two threads).
#pragma once

#include "platform/com/ComTypes.h"
#include "platform/transport/Message.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

namespace kv::transport {

inline constexpr std::chrono::milliseconds kDefaultTimeout{10000};
// Frames above this size are neither sent nor accepted.
inline constexpr std::size_t kDefaultFrameLimit = 4u << 20;

// Results beside S_OK and E_INVALIDARG (a malformed endpoint text).
inline constexpr HRESULT kErrorTimeout = HRESULT_FROM_WIN32(1460);         // ERROR_TIMEOUT
inline constexpr HRESULT kErrorClosed = HRESULT_FROM_WIN32(1236);          // ERROR_CONNECTION_ABORTED
inline constexpr HRESULT kErrorRefused = HRESULT_FROM_WIN32(1225);         // ERROR_CONNECTION_REFUSED
inline constexpr HRESULT kErrorTooLarge = HRESULT_FROM_WIN32(4336);        // ERROR_MESSAGE_EXCEEDS_MAX_SIZE
inline constexpr HRESULT kErrorAddressInUse = HRESULT_FROM_WIN32(10048);   // WSAEADDRINUSE

struct Options {
    std::size_t frameLimit = kDefaultFrameLimit;
    // A frame that has begun to arrive must be whole within this time, or its connection ends.
    std::chrono::milliseconds frameTimeout = kDefaultTimeout;
    // A server's connections at once, in all and from one peer (the process at the other
    // end of a Unix socket, the address of a TCP one); others are closed unread.
    std::size_t maxConnections = 1024;
    std::size_t maxConnectionsPerPeer = 256;
    // A server's threads that read its connections (each connection is read by one of
    // them, so its messages keep their order) and that call its listener.
    unsigned readThreads = 4;
    unsigned dispatchThreads = 4;
};

class Channel;
class Reactor;
struct ReadLoop;

// Called on a dispatch thread of the channel's reactor.
class ChannelListener {
public:
    virtual ~ChannelListener() = default;
    virtual void onMessage(const std::shared_ptr<Channel>& channel, const Message& message) = 0;
    // The messages that had arrived together, in their order; a listener that handles a
    // batch at once does so here. The default hands on one at a time.
    virtual void onMessages(const std::shared_ptr<Channel>& channel, std::span<const Message> messages)
    {
        for (const Message& m : messages)
            onMessage(channel, m);
    }
    // Called on the connection's reading thread (those of other connections may call it
    // meanwhile) with the messages of one read, when nothing of their connection waits
    // for or is with a dispatch thread: the listener handles at once, without blocking, as
    // many of the leading ones as it can (and may take their contents) and returns how
    // many; the others go to a dispatch thread as usual, so the order holds. The default
    // handles none.
    virtual std::size_t takeAtOnce(const std::shared_ptr<Channel>&, std::span<Message>) { return 0; }
    // The peer closed the connection, or it broke (not called after Channel::close).
    virtual void onChannelClosed(const std::shared_ptr<Channel>& channel) = 0;
};

class Channel {
public:
    // Connects to `endpoint` ("ip:HOST:PORT", "ip:PORT" for this computer, "unix:PATH").
    static HRESULT connect(std::string_view endpoint, std::shared_ptr<ChannelListener> listener,
                           std::shared_ptr<Channel>& out, Options options = {});

    // Closes the connection; a connecting channel waits for its threads (unless called
    // from one of them).
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    HRESULT send(const Message& message, std::chrono::milliseconds timeout = kDefaultTimeout);
    // Sends `message` and waits for the peer's reply to it, at most `timeout` in all; a
    // reply that comes later is dropped.
    HRESULT request(const Message& message, Message& reply, std::chrono::milliseconds timeout = kDefaultTimeout);
    // Answers a request received by this channel's listener.
    HRESULT reply(const Message& request, const Message& reply, std::chrono::milliseconds timeout = kDefaultTimeout);

    // Ends the connection: waiting requests fail with kErrorClosed, later calls too.
    void close();
    bool isOpen() const;

private:
    friend class Reactor;
    friend struct ReadLoop;
    struct Connection;

    Channel(std::shared_ptr<Connection> connection, std::shared_ptr<Reactor> reactor);

    std::shared_ptr<Connection> connection_;
    std::shared_ptr<Reactor> reactor_;  // a connecting channel's own
};

}  // namespace kv::transport
