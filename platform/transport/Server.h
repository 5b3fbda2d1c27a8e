// The listening side of the messaging transport: accepts connections on one endpoint and
// gives each its own channel with the same listener, all served by one reactor. A TCP
// endpoint binds the loopback address only, and a connection from any other address is
// closed unread; so is one past the caps of Options. When descriptors run out, the
// waiting connection is closed and listening pauses briefly, until channels that have
// ended give theirs back.
#pragma once

#include "platform/transport/Channel.h"

#include <memory>
#include <string>
#include <string_view>

namespace kv::transport {

class Server {
public:
    // Listens on `endpoint`. "ip:0" picks a free port (see endpoint()). A Unix socket
    // file left by a server that is gone is replaced; one that a server still answers on
    // gives kErrorAddressInUse.
    static HRESULT listen(std::string_view endpoint, std::shared_ptr<ChannelListener> listener,
                          std::unique_ptr<Server>& out, Options options = {});

    // Stops listening and closes every channel it accepted.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // The endpoint a client connects to ("ip:127.0.0.1:PORT" or "unix:PATH").
    const std::string& endpoint() const { return endpoint_; }

private:
    struct State;
    explicit Server(std::unique_ptr<State> state, std::string endpoint);

    std::unique_ptr<State> state_;
    std::string endpoint_;
};

}  // namespace kv::transport
