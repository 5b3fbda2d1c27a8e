#include "platform/transport/Channel.h"

#include "platform/transport/Endpoint.h"
#include "platform/transport/Frame.h"
#include "platform/threads/Deadline.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace kv::transport {

namespace {

using kv::threads::Clock;

// Incoming messages waiting for the listener; the reader stops reading (and so the peer
// stops sending) while this many wait.
constexpr std::size_t kQueueLimit = 1024;

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

}  // namespace

struct Channel::Connection {
    Connection(int fd, std::shared_ptr<ChannelListener> listener, Options options)
        : fd(fd), listener(std::move(listener)), options(options)
    {
    }
    ~Connection() { ::close(fd); }

    struct Pending {
        bool done = false;
        HRESULT result = S_OK;
        Message reply;
    };

    const int fd;
    const std::shared_ptr<ChannelListener> listener;
    const Options options;
    std::weak_ptr<Channel> handle;

    std::mutex writeMutex;  // one frame at a time on the socket

    std::mutex mutex;  // everything below
    std::condition_variable changed;
    bool open = true;
    bool closedLocally = false;
    bool dispatched = false;  // the dispatch thread has handed on everything and ended
    std::uint32_t nextId = 1;
    std::map<std::uint32_t, Pending*> pending;
    std::deque<Message> incoming;

    std::thread reader;
    std::thread dispatcher;

    // Marks the connection closed and wakes everyone who waits on it.
    void shutDown(bool local)
    {
        {
            std::lock_guard lock(mutex);
            if (!open)
                return;
            open = false;
            closedLocally = local;
            for (auto& [id, p] : pending) {
                p->done = true;
                p->result = kErrorClosed;
            }
            pending.clear();
        }
        ::shutdown(fd, SHUT_RDWR);
        changed.notify_all();
    }

    bool readExactly(std::uint8_t* data, std::size_t size)
    {
        while (size > 0) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            const ssize_t n = ::recv(fd, data, size, 0);
            if (n == 0)
                return false;
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                    continue;
                return false;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    HRESULT write(const Frame& frame, std::chrono::milliseconds timeout)
    {
        const std::vector<std::uint8_t> bytes = frame.encode();
        if (bytes.size() - Frame::kPrefixSize > options.frameLimit)
            return kErrorTooLarge;
        const auto deadline = kv::threads::deadlineAfter(Clock::now(), timeout);
        std::lock_guard lock(writeMutex);
        if (!isOpen())
            return kErrorClosed;
        std::size_t done = 0;
        while (done < bytes.size()) {
            pollfd p{fd, POLLOUT, 0};
            const int ready = ::poll(&p, 1, remainingMs(deadline));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready == 0) {
                // Part of a frame may have gone out: the stream is no longer in step.
                shutDown(false);
                return kErrorTimeout;
            }
            const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                    continue;
                shutDown(false);
                return kErrorClosed;
            }
            done += static_cast<std::size_t>(n);
        }
        return S_OK;
    }

    bool isOpen()
    {
        std::lock_guard lock(mutex);
        return open;
    }

    void readLoop()
    {
        std::vector<std::uint8_t> buffer;
        for (;;) {
            std::uint8_t prefix[Frame::kPrefixSize];
            if (!readExactly(prefix, sizeof prefix))
                break;
            std::uint32_t length = 0;
            for (std::size_t i = 0; i < sizeof prefix; ++i)
                length |= std::uint32_t{prefix[i]} << (8 * i);
            if (length > options.frameLimit)
                break;  // refused: the peer is not speaking this protocol within its limits
            buffer.resize(length);
            if (!readExactly(buffer.data(), length))
                break;
            auto frame = Frame::decode(buffer);
            if (!frame)
                break;
            std::unique_lock lock(mutex);
            if (frame->kind == Frame::Kind::Reply) {
                const auto it = pending.find(frame->id);
                if (it != pending.end()) {  // else a late reply: its request has given up
                    it->second->reply = std::move(frame->message);
                    it->second->done = true;
                    pending.erase(it);
                    changed.notify_all();
                }
                continue;
            }
            frame->message.requestId_ = frame->kind == Frame::Kind::Request ? frame->id : 0;
            changed.wait(lock, [&] { return !open || incoming.size() < kQueueLimit; });
            if (!open)
                break;
            incoming.push_back(std::move(frame->message));
            changed.notify_all();
        }
        shutDown(false);
    }

    void dispatchLoop()
    {
        for (;;) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return !incoming.empty() || !open; });
            if (incoming.empty() || closedLocally) {
                const bool notify = !closedLocally;
                lock.unlock();
                if (notify)
                    if (auto channel = handle.lock())
                        listener->onChannelClosed(channel);
                lock.lock();
                dispatched = true;
                return;
            }
            Message message = std::move(incoming.front());
            incoming.pop_front();
            changed.notify_all();
            lock.unlock();
            if (auto channel = handle.lock())
                listener->onMessage(channel, message);
        }
    }
};

Channel::Channel(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

std::shared_ptr<Channel> Channel::start(int fd, std::shared_ptr<ChannelListener> listener, Options options)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    auto connection = std::make_shared<Connection>(fd, std::move(listener), options);
    std::shared_ptr<Channel> channel(new Channel(connection));
    connection->handle = channel;
    // The threads keep the connection alive: the channel may go away while they run.
    connection->reader = std::thread([connection] { connection->readLoop(); });
    connection->dispatcher = std::thread([connection] { connection->dispatchLoop(); });
    return channel;
}

Channel::~Channel()
{
    connection_->shutDown(true);
    for (std::thread* t : {&connection_->reader, &connection_->dispatcher}) {
        if (!t->joinable())
            continue;
        if (t->get_id() == std::this_thread::get_id())
            t->detach();
        else
            t->join();
    }
}

HRESULT Channel::connect(std::string_view endpoint, std::shared_ptr<ChannelListener> listener,
                         std::shared_ptr<Channel>& out, Options options)
{
    out.reset();
    const auto e = parseEndpoint(endpoint);
    if (!e || !listener)
        return E_INVALIDARG;
    int fd = -1;
    if (e->kind == Endpoint::Kind::Unix) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, e->path.data(), e->path.size());
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return E_FAIL;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return kErrorRefused;
        }
    } else {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo(e->host.c_str(), std::to_string(e->port).c_str(), &hints, &found) != 0)
            return kErrorRefused;
        for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
            fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
            if (fd < 0)
                continue;
            const timeval limit{static_cast<time_t>(kDefaultTimeout.count() / 1000), 0};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);  // bounds connect()
            if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
                ::close(fd);
                fd = -1;
            }
        }
        ::freeaddrinfo(found);
        if (fd < 0)
            return kErrorRefused;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    out = start(fd, std::move(listener), options);
    return S_OK;
}

HRESULT Channel::send(const Message& message, std::chrono::milliseconds timeout)
{
    Frame frame{Frame::Kind::OneWay, 0, message};
    frame.message.requestId_ = 0;
    return connection_->write(frame, timeout);
}

HRESULT Channel::request(const Message& message, Message& reply, std::chrono::milliseconds timeout)
{
    Connection& c = *connection_;
    const auto deadline = kv::threads::deadlineAfter(Clock::now(), timeout);
    Connection::Pending pending;
    Frame frame{Frame::Kind::Request, 0, message};
    {
        std::lock_guard lock(c.mutex);
        if (!c.open)
            return kErrorClosed;
        do
            frame.id = c.nextId++;
        while (frame.id == 0 || c.pending.contains(frame.id));
        c.pending[frame.id] = &pending;
    }
    const HRESULT sent = c.write(frame, timeout);
    std::unique_lock lock(c.mutex);
    if (FAILED(sent)) {
        c.pending.erase(frame.id);
        return sent;
    }
    if (!c.changed.wait_until(lock, deadline, [&] { return pending.done; })) {
        c.pending.erase(frame.id);
        return kErrorTimeout;
    }
    if (FAILED(pending.result))
        return pending.result;
    reply = std::move(pending.reply);
    return S_OK;
}

HRESULT Channel::reply(const Message& request, const Message& reply, std::chrono::milliseconds timeout)
{
    if (!request.isRequest())
        return E_INVALIDARG;
    Frame frame{Frame::Kind::Reply, request.requestId_, reply};
    frame.message.requestId_ = 0;
    return connection_->write(frame, timeout);
}

void Channel::close()
{
    connection_->shutDown(true);
}

bool Channel::isOpen() const
{
    return connection_->isOpen();
}

bool Channel::isFinished() const
{
    std::lock_guard lock(connection_->mutex);
    return connection_->dispatched;
}

}  // namespace kv::transport
