// The messaging transport that carries diagnostics messages between processes: a
// connection (channel) over a Unix-domain or loopback TCP socket that sends one-way
// messages both ways, requests whose replies it matches by an id of its own (a reply
// needs no property of the caller's to find its request), and tells its listener when
// the peer has closed the connection.
//
// Each channel runs two threads: one reads frames and hands replies to the waiting
// request; the other calls the listener for every other message in arrival order, so a
// listener may send and even make requests on the channel from inside its callback.
#pragma once

#include "platform/com/ComTypes.h"
#include "platform/transport/Message.h"

#include <chrono>
#include <cstddef>
#include <memory>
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
};

class Channel;

// Called on the channel's dispatch thread.
class ChannelListener {
public:
    virtual ~ChannelListener() = default;
    virtual void onMessage(const std::shared_ptr<Channel>& channel, const Message& message) = 0;
    // The peer closed the connection, or it broke (not called after Channel::close).
    virtual void onChannelClosed(const std::shared_ptr<Channel>& channel) = 0;
};

class Channel {
public:
    // Connects to `endpoint` ("ip:HOST:PORT", "ip:PORT" for this computer, "unix:PATH").
    static HRESULT connect(std::string_view endpoint, std::shared_ptr<ChannelListener> listener,
                           std::shared_ptr<Channel>& out, Options options = {});

    // Closes the connection and waits for its threads (unless called from one of them).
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
    friend class Server;
    struct Connection;

    explicit Channel(std::shared_ptr<Connection> connection);
    // Closed, and every message received before was handed to the listener.
    bool isFinished() const;
    // Takes over a connected socket and starts its threads.
    static std::shared_ptr<Channel> start(int fd, std::shared_ptr<ChannelListener> listener, Options options);

    std::shared_ptr<Connection> connection_;
};

}  // namespace kv::transport
