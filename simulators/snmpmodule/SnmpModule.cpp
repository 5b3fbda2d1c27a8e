/*
 * Runs the simulated module on up to three kinds of thread: one answers SNMP, one fetches the
 * image by TFTP, one asks for an address by BOOTP. A SET fills the record with the server address
 * and file name, and its command starts the fetch; a completed image can change the description
 * and send the module back to BOOTP. While it has no address the agent drops requests. mutex_
 * guards the record and the state that changes between threads, and changed_ wakes waitFor. One
 * eventfd stops every wait, and the destructor joins the threads before it closes the sockets they
 * use.
 */
#include "simulators/snmpmodule/SnmpModule.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>
#include <utility>

namespace kv::snmpmodule {

namespace {

constexpr std::int64_t kNoSuchName = 2, kBadValue = 3;
constexpr auto kGiveUp = std::chrono::seconds(30);  // a fetch without data ends

// The address is in host order. Port 0 lets the system choose a free port, which localPort then
// reads back.
int udpSocket(std::uint16_t port, in_addr_t address = INADDR_ANY)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(address);
    local.sin_port = htons(port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("snmpmodule: cannot bind a UDP socket");
    }
    return fd;
}

std::uint16_t localPort(int fd)
{
    sockaddr_in local{};
    socklen_t size = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
    return ntohs(local.sin_port);
}

// Waits for `fd` or the stop event: 1 readable, 0 time-out, -1 stopped.
int waitReadable(int fd, int stop, int ms)
{
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
    for (;;) {
        const int n = ::poll(fds, 2, ms);
        if (n < 0 && errno == EINTR)
            continue;
        // Stop is tested before the socket, so pending datagrams cannot delay the shutdown. Nobody
        // reads the eventfd, so once written it stays readable for every thread.
        if (n < 0 || (fds[1].revents & POLLIN))
            return -1;
        return n == 0 ? 0 : 1;
    }
}

Bytes octets(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

}  // namespace

// Both sockets are bound and the state is set before the first thread starts, since the threads
// use them at once.
SnmpModule::SnmpModule(ModuleConfig config) : config_(std::move(config)), updateState_(config_.updateState)
{
    stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    in_addr agent{};
    if (::inet_pton(AF_INET, config_.snmpAddress.c_str(), &agent) != 1)
        throw std::runtime_error("snmpmodule: bad agent address");
    address_ = ntohl(agent.s_addr);
    snmp_ = udpSocket(config_.snmpPort, address_);
    snmpPort_ = localPort(snmp_);
    bootp_ = udpSocket(config_.bootpClientPort);
    bootpPort_ = localPort(bootp_);
    addressed_ = !config_.needsAddress;
    snmpThread_ = std::thread([this] { serveSnmp(); });
    if (!addressed_)
        startBootp();
}

SnmpModule::~SnmpModule()
{
    // The stop event must come before the joins, or serveSnmp would wait for a datagram without
    // end. The joins follow who starts whom: the SNMP thread can start the TFTP thread, which can
    // start a BOOTP thread, so after each join no further thread of the next kind can appear.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(stop_, &one, sizeof one);
    if (snmpThread_.joinable())
        snmpThread_.join();
    if (tftpThread_.joinable())
        tftpThread_.join();
    std::unique_lock lock(mutex_);
    if (bootpThread_.joinable()) {
        std::thread last = std::move(bootpThread_);
        // Released before joining, because askForAddress takes this mutex when a reply arrives.
        lock.unlock();
        last.join();
    }
    ::close(snmp_);
    ::close(bootp_);
    ::close(stop_);
}

SnmpModule::Record SnmpModule::record() const
{
    std::lock_guard lock(mutex_);
    return record_;
}

// `done` runs with mutex_ held, so it must look only at the record it is given; calling record()
// from it would lock the mutex a second time.
bool SnmpModule::waitFor(const std::function<bool(const Record&)>& done, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(record_); });
}

void SnmpModule::serveSnmp()
{
    for (;;) {
        const int ready = waitReadable(snmp_, stop_, -1);
        if (ready < 0)
            return;
        std::uint8_t buffer[1500];
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const ssize_t n = ::recvfrom(snmp_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
        if (n <= 0)
            continue;
        const auto request = decodeMessage({buffer, static_cast<std::size_t>(n)});
        // An agent drops what it cannot read, other versions and a wrong community.
        if (!request || request->version != 0 || request->community != config_.community)
            continue;
        {
            // Checked for each request, because takeImage and askForAddress change addressed_
            // while this loop runs.
            std::lock_guard lock(mutex_);
            if (config_.silent || !addressed_)
                continue;
        }
        Message response;
        if (const auto bytes = answer(*request, response))
            ::sendto(snmp_, bytes->data(), bytes->size(), 0, reinterpret_cast<sockaddr*>(&from), size);
    }
}

// Builds the response from a copy of the request, so a SET echoes its bindings and a GET replaces
// them one by one. Other PDU types get no answer and are not counted.
std::optional<Bytes> SnmpModule::answer(const Message& request, Message& response)
{
    response = request;
    response.pduType = tag::GetResponse;
    response.errorStatus = 0;
    response.errorIndex = 0;
    const bool set = request.pduType == tag::SetRequest;
    if (!set && request.pduType != tag::GetRequest)
        return std::nullopt;
    std::unique_lock lock(mutex_);
    (set ? record_.setRequests : record_.getRequests)++;
    // An error response carries the request's own bindings, dropping values already filled in. The
    // index counts from 1: a refusal of the second binding, i = 1, reports 2.
    auto fail = [&](std::size_t index, std::int64_t status) {
        response.bindings = request.bindings;
        response.errorStatus = status;
        response.errorIndex = static_cast<std::int64_t>(index + 1);
        return encodeMessage(response);
    };
    // Held back until every binding has been accepted, so the command may stand before the address
    // and file name in the same SET and still find them recorded.
    std::optional<std::int64_t> command;
    for (std::size_t i = 0; i < request.bindings.size(); ++i) {
        Binding& b = response.bindings[i];
        const std::string name = dotted(b.name);
        for (const std::string& refused : config_.noSuchName)
            if (refused == name)
                return fail(i, kNoSuchName);
        if (set) {
            if (name == oid::ServerAddress && b.type == tag::IpAddress && b.value.size() == 4) {
                record_.serverAddress = std::array<std::uint8_t, 4>{b.value[0], b.value[1], b.value[2], b.value[3]};
            } else if (name == oid::FileName && b.type == tag::OctetString) {
                record_.fileName.assign(b.value.begin(), b.value.end());
            } else if (name == oid::HardwareAddress && b.type == tag::OctetString && b.value.size() == 6) {
                record_.hardwareAddress = b.value;
            } else if (name == oid::Command) {
                command = integerValue(b);
                if (!command || (*command != 2 && *command != 3))
                    return fail(i, kBadValue);
            } else {
                return fail(i, kNoSuchName);
            }
            continue;
        }
        if (name == oid::SysDescr) {
            b = {b.name, tag::OctetString, octets(config_.sysDescr)};
        } else if (name == oid::SysObjectId) {
            b = {b.name, tag::ObjectIdentifier, objectIdContents(parseObjectId(config_.sysObjectId))};
        } else if (name == oid::SysContact) {
            b = {b.name, tag::OctetString, octets(config_.sysContact)};
        } else if (name == oid::SysName) {
            b = {b.name, tag::OctetString, octets(config_.sysName)};
        } else if (name == oid::SysLocation) {
            b = {b.name, tag::OctetString, octets(config_.sysLocation)};
        } else if (name == oid::StatusBits) {
            b = {b.name, tag::Integer, integerContents(config_.statusBits)};
        } else if (name == oid::UpdateState) {
            // ServerAddress is readable only after a SET has stored it; until then it falls
            // through to noSuchName. FileName is answered at once, empty at first.
            b = {b.name, tag::Integer, integerContents(updateState_)};
        } else if (name == oid::ServerAddress && record_.serverAddress) {
            b = {b.name, tag::IpAddress, Bytes(record_.serverAddress->begin(), record_.serverAddress->end())};
        } else if (name == oid::FileName) {
            b = {b.name, tag::OctetString, octets(record_.fileName)};
        } else {
            return fail(i, kNoSuchName);
        }
    }
    if (command) {
        record_.commands.push_back(*command);
        // The thread stays joinable after it finishes and is joined only in the destructor, so a
        // module fetches at most once; later commands are just recorded. Address and file name are
        // captured by value, so a later SET cannot alter a running fetch.
        if (!config_.noTftpRequest && record_.serverAddress && !tftpThread_.joinable())
            tftpThread_ = std::thread(
                [this, server = *record_.serverAddress, file = record_.fileName] { fetchImage(server, file); });
    }
    changed_.notify_all();
    return encodeMessage(response);
}

// Acts as a TFTP client: asks for the file, takes DATA blocks in order and acknowledges each to
// the port it came from, which need not be the port the request went to.
void SnmpModule::fetchImage(std::array<std::uint8_t, 4> server, std::string fileName)
{
    const int fd = udpSocket(0, address_);  // the server answers the module's address only
    const std::uint16_t ownPort = localPort(fd);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    std::memcpy(&to.sin_addr, server.data(), 4);
    to.sin_port = htons(config_.tftpServerPort);
    // Recorded before it leaves: whoever has seen the server react to it finds it recorded.
    auto send = [&](const Bytes& packet, const sockaddr_in& peer) {
        {
            std::lock_guard lock(mutex_);
            record_.tftpWire.push_back({true, ownPort, ntohs(peer.sin_port), packet});
        }
        ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    };
    // A read request is opcode 1, then the file name and the mode, each ended by a zero byte.
    Bytes rrq{0, 1};
    rrq.insert(rrq.end(), fileName.begin(), fileName.end());
    rrq.push_back(0);
    rrq.insert(rrq.end(), config_.tftpMode.begin(), config_.tftpMode.end());
    rrq.push_back(0);
    send(rrq, to);

    std::uint16_t expected = 1;
    int acked = 0;
    auto lastData = std::chrono::steady_clock::now();
    for (;;) {
        // Waking every 500 ms lets the loop compare the silence with kGiveUp. Only DATA packets
        // restart that clock, even those a fault knob leaves unacknowledged.
        const int ready = waitReadable(fd, stop_, 500);
        if (ready < 0)
            break;
        if (ready == 0) {
            if (std::chrono::steady_clock::now() - lastData > kGiveUp)
                break;
            continue;
        }
        // Larger than the 516 bytes of a full DATA packet: four of header and 512 of data.
        std::uint8_t buffer[600];
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
        if (n < 4)
            continue;
        const std::uint16_t opcode = static_cast<std::uint16_t>(buffer[0] << 8 | buffer[1]);
        const std::uint16_t block = static_cast<std::uint16_t>(buffer[2] << 8 | buffer[3]);
        {
            std::lock_guard lock(mutex_);
            // Recorded before any decision, so packets that are ignored below appear in the record
            // too.
            record_.tftpWire.push_back({false, ownPort, ntohs(from.sin_port), Bytes(buffer, buffer + n)});
        }
        if (opcode == 5)
            break;
        if (opcode != 3)
            continue;
        lastData = std::chrono::steady_clock::now();
        // With a limit of 2, blocks 1 and 2 are acknowledged and block 3 is not; 0 stalls from the
        // start and a negative value turns the limit off.
        if (config_.neverAck || (config_.stallAfterBlocks >= 0 && acked >= config_.stallAfterBlocks))
            continue;
        const Bytes ack{0, 4, buffer[2], buffer[3]};
        // The cast matters when block numbers wrap: after block 65535 `expected` is 0, and 0 - 1
        // must compare as 65535. A repeated block is acknowledged again but not added to the image
        // twice.
        if (block == static_cast<std::uint16_t>(expected - 1)) {
            send(ack, from);  // our acknowledgement was lost: say it again
            continue;
        }
        if (block != expected)
            continue;
        // A block with less than 512 bytes ends the file. An image of 1024 bytes therefore needs a
        // third, empty block, where n is 4.
        const bool last = static_cast<std::size_t>(n) - 4 < 512;
        // `expected` has not moved, so when the server repeats this block it is taken as new. The
        // exchange clears the knob, so that happens once.
        if (last && std::exchange(config_.loseLastBlockOnce, false))
            continue;
        {
            std::lock_guard lock(mutex_);
            record_.image.insert(record_.image.end(), buffer + 4, buffer + n);
        }
        if (config_.abortWithError) {
            // Opcode 5 and error code 0, then the text; sizeof counts the literal's closing zero,
            // which ends the message. The block received just before is already in the image.
            const char text[] = "\0\5\0\0flash failed";
            send(Bytes(text, text + sizeof text), from);
            break;
        }
        if (last)
            takeImage();
        // A slow module: the wait for the late acknowledgement ends early on stop.
        if (config_.ackDelayMs > 0 && waitReadable(stop_, stop_, config_.ackDelayMs) < 0)
            break;
        send(ack, from);
        ++acked;
        ++expected;
        if (last)
            break;
    }
    ::close(fd);
    // Wakes waiters however the fetch ended; the record has no mark for a failed one, only
    // imageComplete still false.
    std::lock_guard lock(mutex_);
    changed_.notify_all();
}

// Before the last block is acknowledged: whoever has seen that acknowledgement finds the
// image complete and the module running what it brought.
void SnmpModule::takeImage()
{
    // Held through the whole change, so an SNMP answer sees either the old description and address
    // state or the new ones, not a mixture.
    std::lock_guard lock(mutex_);
    record_.imageComplete = true;
    if (!config_.sysDescrAfterUpdate.empty())
        config_.sysDescr = config_.sysDescrAfterUpdate;
    if (config_.bootpAfterBurn) {
        addressed_ = false;  // restarted after burning: without an address until BOOTP answers
        startBootp();
    }
    changed_.notify_all();
}

// The new thread joins its predecessor itself, so two never read bootp_ at once. Joining here
// instead could deadlock: takeImage calls this with mutex_ held, and the old thread may need that
// mutex to finish. On the first call `previous` is empty and not joinable.
void SnmpModule::startBootp()
{
    std::thread previous = std::move(bootpThread_);
    bootpThread_ = std::thread([this, previous = std::move(previous)]() mutable {
        if (previous.joinable())
            previous.join();
        askForAddress();
    });
}

void SnmpModule::askForAddress()
{
    std::mt19937 random(std::random_device{}());
    // Copied and compared as raw bytes, so its byte order does not matter. It tells replies to
    // this round from those to an earlier one.
    const std::uint32_t xid = random();
    // A BOOTP request of 300 bytes: operation 1, Ethernet, six address bytes; the rest stays zero
    // except the transaction id and the hardware address.
    std::uint8_t request[300] = {1, 1, 6, 0};
    std::memcpy(request + 4, &xid, 4);
    std::memcpy(request + 28, config_.hardwareAddress.data(), 6);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(config_.bootpServerPort);
    for (;;) {
        ::sendto(bootp_, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
        // Each pass sends the request again, after 200 ms of silence or straight after a reply
        // that does not match.
        const int ready = waitReadable(bootp_, stop_, 200);
        if (ready < 0)
            return;
        if (ready == 0)
            continue;
        std::uint8_t reply[400];
        const ssize_t n = ::recv(bootp_, reply, sizeof reply, 0);
        // The length must be exactly 300, the operation 2, and both id and hardware address must
        // be ours. The address offered is not read; a matching reply just lets the agent speak
        // again.
        if (n == 300 && reply[0] == 2 && std::memcmp(reply + 4, &xid, 4) == 0 &&
            std::memcmp(reply + 28, config_.hardwareAddress.data(), 6) == 0) {
            std::lock_guard lock(mutex_);
            addressed_ = true;
            ++record_.bootpReplies;
            changed_.notify_all();
            return;
        }
    }
}

}  // namespace kv::snmpmodule
