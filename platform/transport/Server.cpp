/*
 * Turns an endpoint text into a bound, non-blocking listening socket and passes it to a reactor
 * together with the listener. State gathers what must be undone, so once it holds a socket path or
 * a reactor, a later failure and the end of the Server both clean up through its destructor. The
 * caller's pointer is emptied first and filled only when every step has succeeded.
 */
#include "platform/transport/Server.h"

#include "platform/transport/Endpoint.h"
#include "platform/transport/Reactor.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kv::transport {

struct Server::State {
    std::string unixPath;
    std::shared_ptr<Reactor> reactor;

    // The reactor stops before the socket file goes. It is still null when listening fails
    // earlier, and the path is empty for TCP.
    ~State()
    {
        if (reactor)
            reactor->stop();
        if (!unixPath.empty())
            ::unlink(unixPath.c_str());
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
    int listenFd = -1;
    // Reads errno first, since close may overwrite it. The descriptor is still -1 when socket()
    // itself failed.
    auto bindFailed = [&listenFd] {
        const HRESULT hr = errno == EADDRINUSE ? kErrorAddressInUse : E_FAIL;
        if (listenFd >= 0)
            ::close(listenFd);
        return hr;
    };
    if (e->kind == Endpoint::Kind::Unix) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // parseEndpoint refuses a path that fills sun_path, so the zeroed rest still ends the
        // string.
        std::memcpy(address.sun_path, e->path.data(), e->path.size());
        // A file nobody answers on is what a crashed server left behind.
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool answered = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (probe >= 0)
            ::close(probe);
        if (answered)
            return kErrorAddressInUse;
        ::unlink(e->path.c_str());
        listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return bindFailed();
        // Set only after bind has succeeded: a failed bind must not make ~State remove a file that
        // someone else has put there meanwhile.
        state->unixPath = e->path;
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(e->port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // whatever host the text names
        listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        if (listenFd >= 0)
            ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return bindFailed();
        // Port 0 lets the kernel choose at bind, so the real port is read back; clients connect to
        // the text built from it.
        socklen_t size = sizeof address;
        ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &size);
        e->host = "127.0.0.1";
        e->port = ntohs(address.sin_port);
    }
    ::fcntl(listenFd, F_SETFL, ::fcntl(listenFd, F_GETFL) | O_NONBLOCK);
    if (::listen(listenFd, SOMAXCONN) != 0) {
        ::close(listenFd);
        return E_FAIL;
    }
    if (const HRESULT hr = Reactor::create(options, options.readThreads, options.dispatchThreads, state->reactor,
                                           listenFd, std::move(listener));
        FAILED(hr))
        return hr;
    out.reset(new Server(std::move(state), e->text()));
    return S_OK;
}

}  // namespace kv::transport
