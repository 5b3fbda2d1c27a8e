// The other process of the transport tests: listens on the endpoint given as its
// argument, prints "ready" and serves until its stdin closes or it is told to exit.
//   "cmd" = "echo" (request): replies with the message's body and a property "echoed"
//   "cmd" = "silent" (request): never replies
//   "cmd" = "push" (one-way): sends a one-way "pushed" message back on the same channel
//   "cmd" = "exit" (one-way): ends the process at once, without closing anything
#include "platform/transport/Server.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

namespace {

using namespace kv::transport;

class PeerListener : public ChannelListener {
public:
    void onMessage(const std::shared_ptr<Channel>& channel, const Message& message) override
    {
        const auto cmd = message.property("cmd").value_or("");
        if (cmd == "echo") {
            Message reply;
            reply.setProperty("echoed", "1");
            reply.body() = message.body();
            channel->reply(message, reply);
        } else if (cmd == "push") {
            Message push;
            push.setProperty("pushed", "1");
            push.body() = message.body();
            channel->send(push);
        } else if (cmd == "exit") {
            _exit(0);
        }
    }
    void onChannelClosed(const std::shared_ptr<Channel>&) override {}
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    std::unique_ptr<Server> server;
    if (FAILED(Server::listen(argv[1], std::make_shared<PeerListener>(), server)))
        return 1;
    std::printf("ready %s\n", server->endpoint().c_str());
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
}
