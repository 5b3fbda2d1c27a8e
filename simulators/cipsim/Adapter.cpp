/*
 * Serves the TCP clients of a simulated adapter, with one thread for each client. start() binds
 * and runs acceptLoop(), which makes a Client whose thread reads packets in exchange().
 * sendRRData() and sendUnitData() unwrap the CIP request, hand it to the connection manager or a
 * device and wrap the answer; a delayed reply goes out from a thread of its own. Clients stay in
 * clients_ until stop() has joined their threads, so the references those threads hold remain
 * valid.
 */
#include "simulators/cipsim/Adapter.h"

#include "platform/net/SocketIo.h"
#include "simulators/cipsim/Bytes.h"
#include "simulators/cipsim/Encapsulation.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace kv::cipsim {

struct Adapter::Client {
    int fd = -1;
    int flow = -1;
    // The serving thread and the threads of delayed replies write to the same socket.
    std::mutex writeMutex;
    std::thread thread;
    // Appended to only by the client's own thread, so stop() can walk it without a lock once that
    // thread is joined.
    std::vector<std::thread> delayed;
    // 0 until RegisterSession; ids are handed out from 0x1001.
    std::uint32_t session = 0;
};

Adapter::Adapter(Options options)
    : options_(std::move(options)), manager_([this](std::span<const std::uint8_t> route) { return device(route); })
{
}

Adapter::Adapter() : Adapter(Options{}) {}

Adapter::~Adapter()
{
    stop();
}

Device& Adapter::addDevice(DeviceConfig config)
{
    std::lock_guard lock(devicesMutex_);
    // Held by pointer so that the returned reference and the device pointers in connections
    // survive growth of the vector.
    devices_.push_back(std::make_unique<Device>(std::move(config)));
    return *devices_.back();
}

Device* Adapter::device(std::span<const std::uint8_t> route)
{
    std::lock_guard lock(devicesMutex_);
    // An empty route finds the device configured with an empty route; of two equal routes the
    // first added wins.
    for (auto& d : devices_)
        if (std::ranges::equal(d->route(), route))
            return d.get();
    return nullptr;
}

void Adapter::recordTo(const std::filesystem::path& pcap)
{
    // A client gets its flow when it is accepted, so clients connected before this call stay out
    // of the capture.
    recorder_ = std::make_unique<PcapRecorder>(pcap);
}

void Adapter::start()
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0)
        throw std::system_error(errno, std::generic_category(), "socket");
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(options_.port);
    if (::inet_pton(AF_INET, options_.address.c_str(), &addr.sin_addr) != 1)
        throw std::system_error(EINVAL, std::generic_category(), "address " + options_.address);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 16) != 0) {
        // close() may overwrite errno.
        const int error = errno;
        ::close(listenFd_);
        // Back to -1, or stop() would join an accept thread that was never started.
        listenFd_ = -1;
        throw std::system_error(error, std::generic_category(), "bind " + options_.address);
    }
    // With port 0 the system picks the port; reading the address back makes port() return the real
    // one.
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

void Adapter::stop()
{
    if (listenFd_ < 0)
        return;
    // The flag goes up first, then the shutdown wakes the blocked accept4(). After the join no
    // client can be added, and the descriptor is closed only when the accept thread no longer uses
    // it.
    stopping_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    acceptThread_.join();
    ::close(listenFd_);
    listenFd_ = -1;
    std::lock_guard lock(clientsMutex_);
    // Ends the reads of all clients before the first join. The client threads do not take
    // clientsMutex_, so holding it here cannot deadlock.
    for (auto& client : clients_)
        ::shutdown(client->fd, SHUT_RDWR);
    for (auto& client : clients_) {
        // This join comes first because the thread may still add to delayed. Delayed replies are
        // not cut short: stop() waits until their delay or meeting is over.
        client->thread.join();
        for (auto& t : client->delayed)
            t.join();
        ::close(client->fd);
    }
    clients_.clear();
}

void Adapter::acceptLoop()
{
    while (!stopping_) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lock(clientsMutex_);
        auto& client = *clients_.emplace_back(std::make_unique<Client>());
        client.fd = fd;
        if (recorder_)
            client.flow = recorder_->open(ntohs(peer.sin_port));
        client.thread = std::thread([this, &client] { serve(client); });
    }
}

bool Adapter::send(Client& client, const std::vector<std::uint8_t>& packet)
{
    // Held for the record and the whole write, so packets do not interleave and the capture keeps
    // the order of sending.
    std::lock_guard lock(client.writeMutex);
    if (recorder_ && client.flow >= 0)
        recorder_->record(client.flow, false, packet);
    std::size_t done = 0;
    while (done < packet.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the process.
        const ssize_t n = ::send(client.fd, packet.data() + done, packet.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void Adapter::serve(Client& client)
{
    exchange(client);
    // The peer sees the end of the session; the descriptor is closed on stop.
    ::shutdown(client.fd, SHUT_RDWR);
}

void Adapter::exchange(Client& client)
{
    std::array<std::uint8_t, kHeaderSize> head{};
    std::vector<std::uint8_t> data;
    while (kv::net::readAll(client.fd, head.data(), head.size())) {
        Header h = decodeHeader(head);
        data.resize(h.length);
        if (!kv::net::readAll(client.fd, data.data(), data.size()))
            return;
        if (recorder_ && client.flow >= 0) {
            std::vector<std::uint8_t> whole(head.begin(), head.end());
            whole.insert(whole.end(), data.begin(), data.end());
            recorder_->record(client.flow, true, whole);
        }

        Header reply = h;
        std::vector<std::uint8_t> replyData;
        Hold hold;
        bool silent = false;
        if (h.command == command::kRegisterSession) {
            if (h.length != 4) {
                reply.status = kInvalidLength;
            } else {
                client.session = nextSession_++;
                ++sessions_;
                reply.session = client.session;
                replyData = data;
            }
        } else if (h.command == command::kUnRegisterSession) {
            return;
        } else if (h.command == command::kSendRRData || h.command == command::kSendUnitData) {
            // Without the test for 0, a client that never registered could pass by sending session
            // 0.
            if (client.session == 0 || h.session != client.session) {
                reply.status = kInvalidSession;
            } else if (h.command == command::kSendRRData) {
                replyData = sendRRData(data, hold, silent);
                if (replyData.empty() && !silent)
                    reply.status = kInvalidLength;
            } else {
                auto unit = sendUnitData(data, hold);
                if (!unit)
                    continue;  // no reply on an unknown connection or a silent device
                replyData = std::move(*unit);
            }
        } else {
            reply.status = kInvalidCommand;
        }
        if (silent)
            continue;
        auto packet = encodePacket(reply, replyData);
        // The wait runs on its own thread so that this client's next requests are still read; a
        // later reply can overtake this one. With a zero delay the meeting is not waited for.
        if (hold.delay.count() > 0) {
            client.delayed.emplace_back([this, &client, hold, packet = std::move(packet)] {
                if (hold.meeting)
                    hold.meeting->wait(hold.delay);
                else
                    std::this_thread::sleep_for(hold.delay);
                send(client, packet);
            });
        } else if (!send(client, packet)) {
            return;
        }
    }
}

std::vector<std::uint8_t> Adapter::sendRRData(const std::vector<std::uint8_t>& data, Hold& hold, bool& silent)
{
    auto items = decodeCpf(data);
    if (!items || items->size() != 2 || (*items)[1].type != item::kUnconnectedData)
        return {};
    auto request = decodeRequest((*items)[1].data);
    if (!request)
        return {};
    Reply reply;
    // Class 6 without a route is the adapter's manager; other classes go to the device with the
    // empty route. A request path with a route of its own is refused.
    if (request->path.classId == ConnectionManager::kClass && request->path.route.empty()) {
        reply = manager_.handle(*request);
    } else if (Device* own = device({}); own && request->path.route.empty()) {
        reply = own->handle(*request, false);
    } else {
        reply = errorReply(*request, status::kPathDestinationUnknown);
    }
    silent = reply.silent;
    hold = {reply.delay, reply.meeting};
    return encodeCpf({{item::kNullAddress, {}}, {item::kUnconnectedData, encodeReply(reply)}});
}

std::optional<std::vector<std::uint8_t>> Adapter::sendUnitData(const std::vector<std::uint8_t>& data, Hold& hold)
{
    auto items = decodeCpf(data);
    if (!items || items->size() != 2 || (*items)[0].type != item::kConnectedAddress ||
        (*items)[0].data.size() != 4 || (*items)[1].type != item::kConnectedData || (*items)[1].data.size() < 2)
        return std::nullopt;
    Reader address((*items)[0].data);
    // A copy, so a Forward Close on another thread cannot pull it away during the request.
    auto connection = manager_.find(address.u32());
    if (!connection)
        return std::nullopt;
    Reader payload((*items)[1].data);
    const std::uint16_t sequence = payload.u16();
    auto request = decodeRequest(payload.rest());
    if (!request)
        return std::nullopt;
    Reply reply = connection->device->handle(*request, true);
    if (reply.silent)
        return std::nullopt;
    hold = {reply.delay, reply.meeting};
    Writer out;
    // The request came in under the id chosen by the manager; the reply carries the one the
    // originator chose in Forward Open. The sequence count is returned unchanged.
    out.u32(connection->targetToOriginator);
    Writer body;
    body.u16(sequence).bytes(encodeReply(reply));
    return encodeCpf({{item::kConnectedAddress, out.take()}, {item::kConnectedData, body.take()}});
}

}  // namespace kv::cipsim
