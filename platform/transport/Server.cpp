#include "platform/transport/Server.h"

#include "platform/transport/Endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace kv::transport {

struct Server::State {
    int listenFd = -1;
    int wakeFd = -1;  // written to stop the accept thread
    std::string unixPath;
    std::shared_ptr<ChannelListener> listener;
    Options options;
    std::mutex mutex;
    std::vector<std::shared_ptr<Channel>> channels;
    std::thread acceptor;

    ~State()
    {
        if (acceptor.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
            acceptor.join();
        }
        std::vector<std::shared_ptr<Channel>> closing;
        {
            std::lock_guard lock(mutex);
            closing.swap(channels);
        }
        closing.clear();
        if (listenFd >= 0)
            ::close(listenFd);
        if (wakeFd >= 0)
            ::close(wakeFd);
        if (!unixPath.empty())
            ::unlink(unixPath.c_str());
    }

    void acceptLoop()
    {
        for (;;) {
            pollfd p[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (p[1].revents)
                return;
            sockaddr_storage peer{};
            socklen_t size = sizeof peer;
            const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            if (!isLoopbackPeer(reinterpret_cast<sockaddr*>(&peer))) {
                ::close(fd);
                continue;
            }
            if (peer.ss_family != AF_UNIX) {
                const int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            }
            auto channel = Channel::start(fd, listener, options);
            std::lock_guard lock(mutex);
            // A channel whose peer has gone may still hold messages for the listener:
            // it stays until it has handed them all on.
            std::erase_if(channels, [](const auto& c) { return c->isFinished(); });
            channels.push_back(std::move(channel));
        }
    }
};

Server::Server(std::unique_ptr<State> state, std::string endpoint)
    : state_(std::move(state)), endpoint_(std::move(endpoint))
{
}

Server::~Server() = default;

HRESULT Server::listen(std::string_view endpoint, std::shared_ptr<ChannelListener> listener,
                       std::unique_ptr<Server>& out, Options options)
{
    out.reset();
    auto e = parseEndpoint(endpoint);
    if (!e || !listener)
        return E_INVALIDARG;
    auto state = std::make_unique<State>();
    state->listener = std::move(listener);
    state->options = options;
    if (e->kind == Endpoint::Kind::Unix) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, e->path.data(), e->path.size());
        // A file nobody answers on is what a crashed server left behind.
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool answered = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (probe >= 0)
            ::close(probe);
        if (answered)
            return kErrorAddressInUse;
        ::unlink(e->path.c_str());
        state->listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (state->listenFd < 0 || ::bind(state->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return errno == EADDRINUSE ? kErrorAddressInUse : E_FAIL;
        state->unixPath = e->path;
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(e->port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // whatever host the text names
        state->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        if (state->listenFd >= 0)
            ::setsockopt(state->listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (state->listenFd < 0 || ::bind(state->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return errno == EADDRINUSE ? kErrorAddressInUse : E_FAIL;
        socklen_t size = sizeof address;
        ::getsockname(state->listenFd, reinterpret_cast<sockaddr*>(&address), &size);
        e->host = "127.0.0.1";
        e->port = ntohs(address.sin_port);
    }
    if (::listen(state->listenFd, SOMAXCONN) != 0)
        return E_FAIL;
    state->wakeFd = ::eventfd(0, EFD_CLOEXEC);
    if (state->wakeFd < 0)
        return E_FAIL;
    State* s = state.get();
    state->acceptor = std::thread([s] { s->acceptLoop(); });
    out.reset(new Server(std::move(state), e->text()));
    return S_OK;
}

}  // namespace kv::transport
