/*
 * Opens client connections and sends messages, requests and replies over them. Connecting parses
 * the endpoint, opens a socket, creates a reactor with one thread of each kind and gives it the
 * connection. A request puts a record from its own stack into the connection's table of pending
 * ids, writes the frame and sleeps until the record is marked done or the deadline passes. The
 * connection's mutex guards that table, and an entry must not outlive the call that made it.
 */
#include "platform/transport/Channel.h"

#include "platform/transport/Endpoint.h"
#include "platform/transport/Reactor.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace kv::transport {

using kv::threads::Clock;

Channel::Channel(std::shared_ptr<Connection> connection, std::shared_ptr<Reactor> reactor)
    : connection_(std::move(connection)), reactor_(std::move(reactor))
{
}

Channel::~Channel()
{
    // Shutting down comes first, so the reactor is stopped with the connection already ended. Only
    // a connecting channel has a reactor here to stop.
    connection_->shutDown(true);
    if (reactor_)
        reactor_->stop();
}

namespace {

// A connected socket to `endpoint`; -1 with `error` set when there is none.
int connectSocket(const Endpoint& e, HRESULT& error)
{
    // The result for a failed lookup or connect; only a Unix socket that cannot be created changes
    // it to E_FAIL.
    error = kErrorRefused;
    if (e.kind == Endpoint::Kind::Unix) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Fits because parseEndpoint() accepts only paths shorter than sun_path, and the zeroed
        // struct supplies the terminator.
        std::memcpy(address.sun_path, e.path.data(), e.path.size());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            error = E_FAIL;
            return -1;
        }
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(e.host.c_str(), std::to_string(e.port).c_str(), &hints, &found) != 0)
        return -1;
    int fd = -1;
    // A host name may give several IPv6 and IPv4 addresses; they are tried in turn until one
    // connects.
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        // Whole seconds: 10000 ms gives 10 s for each address tried, not for all together.
        const timeval limit{static_cast<time_t>(kDefaultTimeout.count() / 1000), 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);  // bounds connect()
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd >= 0) {
        // Small frames go out at once instead of waiting to be merged with later ones.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
}

}  // namespace

HRESULT Channel::connect(std::string_view endpoint, std::shared_ptr<ChannelListener> listener,
                         std::shared_ptr<Channel>& out, Options options)
{
    // Cleared first, so every failure leaves the caller with a null channel.
    out.reset();
    const auto e = parseEndpoint(endpoint);
    if (!e || !listener)
        return E_INVALIDARG;
    HRESULT hr;
    const int fd = connectSocket(*e, hr);
    if (fd < 0)
        return hr;
    std::shared_ptr<Reactor> reactor;
    if (hr = Reactor::create(options, 1, 1, reactor); FAILED(hr)) {
        ::close(fd);
        return hr;
    }
    try {
        auto connection = std::make_shared<Connection>(fd, std::move(listener), options, std::string());
        // The constructor is private, so std::make_shared cannot be used here.
        out.reset(new Channel(connection, reactor));
        // Must be in place before add() hands the connection to the reactor's threads.
        connection->handle = out;
        if (!reactor->add(connection))
            out.reset();
    } catch (const std::bad_alloc&) {
        out.reset();
        reactor->stop();
        return E_OUTOFMEMORY;
    }
    return out ? S_OK : E_FAIL;
}

HRESULT Channel::send(const Message& message, std::chrono::milliseconds timeout)
{
    return connection_->write(Frame::Kind::OneWay, 0, message, timeout);
}

HRESULT Channel::request(const Message& message, Message& reply, std::chrono::milliseconds timeout)
{
    Connection& c = *connection_;
    // Taken before the write, so time spent sending counts against the caller's timeout.
    const auto deadline = kv::threads::deadlineAfter(Clock::now(), timeout);
    Connection::Pending pending;
    std::uint32_t id = 0;
    {
        std::lock_guard lock(c.mutex);
        if (!c.open)
            return kErrorClosed;
        // One-way frames carry id 0, so it is passed over when the counter wraps, as is an id
        // whose request is still waiting.
        do
            id = c.nextId++;
        while (id == 0 || c.pending.contains(id));
        // Registered before the write, because the reply may arrive before write() returns.
        c.pending[id] = &pending;
    }
    const HRESULT sent = c.write(Frame::Kind::Request, id, message, timeout);
    std::unique_lock lock(c.mutex);
    if (FAILED(sent)) {
        c.pending.erase(id);
        return sent;
    }
    if (!c.changed.wait_until(lock, deadline, [&] { return pending.done; })) {
        // The entry points to a local variable, so it must be removed, under the lock, before this
        // call returns.
        c.pending.erase(id);
        return kErrorTimeout;
    }
    if (FAILED(pending.result))
        return pending.result;
    reply = std::move(pending.reply);
    return S_OK;
}

HRESULT Channel::reply(const Message& request, const Message& reply, std::chrono::milliseconds timeout)
{
    // Only a received request carries the id that the reply must repeat.
    if (!request.isRequest())
        return E_INVALIDARG;
    return connection_->write(Frame::Kind::Reply, request.requestId_, reply, timeout);
}

void Channel::close()
{
    connection_->shutDown(true);
}

bool Channel::isOpen() const
{
    return connection_->isOpen();
}

}  // namespace kv::transport
