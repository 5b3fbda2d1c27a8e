/*
 * Sends SNMP requests over UDP, repeats them on a doubling time-out and hands replies to a
 * callback kept with each session. The client owns its sessions, and a session owns its socket and
 * its pending requests. A request becomes pending once sent and leaves when the callback takes the
 * reply, when its transmissions run out or when the session closes. A caller polls the sockets
 * from GetSnmpWaitInfo, then calls ReadSnmpReply and SnmpCheckTimeouts. SendSnmpRequestAndWait
 * runs that loop itself and gets its result through sync_, which the callback from SetupSyncWait
 * fills.
 */
#include "drivers/snmp/SnmpClient.h"

#include "drivers/snmp/HostAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

namespace kv::snmp {

namespace {

class SteadyClock final : public SnmpClock {
public:
    std::int64_t nowMs() override
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

SteadyClock gSteadyClock;

bool sameEndpoint(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

std::uint16_t snmpPort()
{
    if (const servent* entry = ::getservbyname("snmp", "udp"))
        return ntohs(static_cast<std::uint16_t>(entry->s_port));
    return 161;
}

}  // namespace

// The failing paths of OpenSnmpSession rely on this to close the socket; fd_ is -1 until one has
// been opened.
Session::~Session()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::uint16_t Session::localPort() const
{
    sockaddr_in local{};
    socklen_t size = sizeof local;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size);
    return ntohs(local.sin_port);
}

SnmpClient::SnmpClient() : clock_(&gSteadyClock)
{
    // Request ids start at a random value, so that a stale reply to an earlier run of the
    // driver is not taken for a reply to this one.
    requestCounter_ = std::random_device{}();
}

SnmpClient::~SnmpClient() = default;

// The clock is not owned and must outlive its use here. Changing it while requests are pending
// would compare their expiry seconds with another time base.
void SnmpClient::setClock(SnmpClock* clock)
{
    clock_ = clock ? clock : &gSteadyClock;
}

void SnmpClient::note(std::string_view text)
{
    if (diagnostic_)
        diagnostic_(text);
}

void SnmpClient::noteErrno(std::string_view call)
{
    note(std::string(call) + ": " + std::strerror(errno));
}

// Returns a pointer the client keeps owning, valid until CloseSnmpSession or the end of the
// client. On failure nothing joins the list and error_ holds the reason.
Session* SnmpClient::OpenSnmpSession(const SessionParams& params)
{
    if (params.community.size() > kMaxCommunity) {
        error_ = kErrUnknown;
        return nullptr;
    }
    auto session = std::unique_ptr<Session>(new Session);
    session->params_ = params;
    // Defaults go into the session's own copy, so the caller's parameters stay as given. Zero is
    // kept: with retries 0 a request is still sent once, since the count is checked only when it
    // expires.
    if (session->params_.community.empty())
        session->params_.community = kDefaultCommunity;
    if (session->params_.retries < 0)
        session->params_.retries = 4;
    if (session->params_.timeout < 0)
        session->params_.timeout = 1;

    session->fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (session->fd_ < 0) {
        noteErrno("socket");
        error_ = kErrUnknown;
        return nullptr;
    }
    // A session without a peer name is valid, but a PDU sent on it must then carry its own
    // address.
    if (!params.peerName.empty()) {
        const std::optional<in_addr> address = ResolveHost(params.peerName);
        if (!address) {
            note("unknown host: " + params.peerName);
            error_ = kErrUnknownHost;
            return nullptr;
        }
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_addr = *address;
        peer.sin_port = htons(params.remotePort != 0 ? params.remotePort : snmpPort());
        session->peer_ = peer;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(params.localPort);
    if (::bind(session->fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        noteErrno("bind");
        error_ = kErrBadLocalPort;
        return nullptr;
    }
    sessions_.push_front(std::move(session));
    return sessions_.front().get();
}

// Pending requests go with the session, and the callback is not told about them.
bool SnmpClient::CloseSnmpSession(Session* session)
{
    const auto it = std::find_if(sessions_.begin(), sessions_.end(), [&](const auto& s) { return s.get() == session; });
    if (it == sessions_.end()) {
        error_ = kErrUnknownSession;
        return false;
    }
    sessions_.erase(it);
    return true;
}

// Encodes the PDU with the request id it already has, so a late reply to an earlier transmission
// still matches. A failed or short sendto is tried once more at once, apart from the timed
// retransmissions.
bool SnmpClient::transmit(Session& session, const Pdu& pdu, const sockaddr_in& to)
{
    const std::optional<Bytes> message = BuildSnmpMessage(session.params_.community, pdu);
    if (!message) {
        note("Error building packet");
        error_ = kErrUnknown;
        return false;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (::sendto(session.fd_, message->data(), message->size(), 0, reinterpret_cast<const sockaddr*>(&to),
                     sizeof to) == static_cast<ssize_t>(message->size()))
            return true;
        noteErrno("sendto");
    }
    error_ = kErrUnknown;
    return false;
}

std::int32_t SnmpClient::SendSnmpPdu(Session* session, std::unique_ptr<Pdu> pdu)
{
    // The pointer is only compared with the list until it is found there, so a session already
    // closed gives an error instead of being followed.
    const auto it = std::find_if(sessions_.begin(), sessions_.end(), [&](const auto& s) { return s.get() == session; });
    if (it == sessions_.end() || !pdu) {
        error_ = kErrUnknownSession;
        return 0;
    }
    const bool request = pdu->command == kGetRequest || pdu->command == kGetNextRequest || pdu->command == kSetRequest;
    if (request || pdu->command == kGetResponse) {
        if (pdu->requestId == 0) {
            // Ids are the low 31 bits of the counter, and 0 is skipped because it means failure to
            // the caller. After 0x7FFFFFFF the counter reaches 0x80000000, which masks to 0, so
            // the next id is 1.
            do
                ++requestCounter_;
            while (static_cast<std::int32_t>(requestCounter_ & 0x7FFFFFFF) == 0);
            pdu->requestId = static_cast<std::int32_t>(requestCounter_ & 0x7FFFFFFF);
        }
        if (pdu->errorStatus == -1)
            pdu->errorStatus = 0;
        if (pdu->errorIndex == -1)
            pdu->errorIndex = 0;
    }
    if (!pdu->address) {
        if (!session->peer_) {
            note("No remote IP address specified");
            error_ = kErrUnknownHost;
            return 0;
        }
        pdu->address = session->peer_;
    }
    if (!transmit(*session, *pdu, *pdu->address))
        return 0;
    const std::int32_t id = pdu->requestId;
    if (request) {
        PendingRequest pending;
        pending.requestId = id;
        pending.timeout = session->params_.timeout;
        pending.sent = nowSeconds();
        pending.expiry = pending.sent + pending.timeout;
        pending.destination = *pdu->address;
        pending.pdu = std::move(pdu);
        session->pending_.push_back(std::move(pending));
    }
    return id;
}

// The callback may send further requests, because list iterators survive an append. It must not
// close the session being served, which this loop still uses afterwards.
void SnmpClient::ReadSnmpReply(const std::vector<int>& readable)
{
    for (const auto& session : sessions_) {
        if (std::find(readable.begin(), readable.end(), session->fd_) == readable.end())
            continue;
        std::uint8_t buffer[kMaxMessage];
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        const ssize_t n =
            ::recvfrom(session->fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (n < 0) {
            noteErrno("recvfrom");
            continue;
        }
        std::optional<Pdu> pdu = ParseSnmpMessage(std::span(buffer, static_cast<std::size_t>(n)), diagnostic_);
        if (!pdu) {
            note("Mangled packet");
            continue;
        }
        pdu->address = from;
        if (pdu->command == kGetResponse) {
            // Only the address and port the request went to may answer it.
            auto& pending = session->pending_;
            const auto it = std::find_if(pending.begin(), pending.end(), [&](const PendingRequest& p) {
                return p.requestId == pdu->requestId && sameEndpoint(p.destination, from);
            });
            // An answer other than 1 leaves the request pending, so it is still retransmitted and
            // may be answered later. A second reply to a finished request finds no entry and is
            // dropped.
            if (it != pending.end() && session->params_.callback &&
                session->params_.callback(kReceivedMessage, *session, pdu->requestId, &*pdu) == 1)
                pending.erase(it);
        } else if (session->params_.callback) {
            session->params_.callback(kReceivedMessage, *session, pdu->requestId, &*pdu);
        }
    }
}

// The wait lasts until the earliest expiry second is over, matching the test in SnmpCheckTimeouts.
// With expiry 5 and the clock at 5300 ms it is 6 * 1000 - 5300 = 700 ms; an overdue request gives
// 0.
std::int64_t SnmpClient::GetSnmpWaitInfo(std::vector<int>& sockets)
{
    sockets.clear();
    std::optional<std::int64_t> earliest;
    for (const auto& session : sessions_) {
        sockets.push_back(session->fd_);
        for (const PendingRequest& p : session->pending_)
            earliest = std::min(earliest.value_or(p.expiry), p.expiry);
    }
    if (!earliest)
        return -1;
    // A request expires once the clock has passed its expiry second.
    return std::max<std::int64_t>(0, (*earliest + 1) * 1000 - clock_->nowMs());
}

// With a time-out of 1 second, 4 retries and prompt calls, a request sent at second 0 goes out
// again at seconds 2, 5 and 10, with time-outs of 2, 4 and 8 seconds. At second 19 the fourth
// transmission has expired and the callback gets kTimedOut.
void SnmpClient::SnmpCheckTimeouts()
{
    const std::int64_t now = nowSeconds();
    for (const auto& session : sessions_) {
        auto& pending = session->pending_;
        for (auto it = pending.begin(); it != pending.end();) {
            if (it->expiry >= now) {
                ++it;
                continue;
            }
            if (it->transmissions < session->params_.retries) {
                ++it->transmissions;
                it->timeout *= 2;
                transmit(*session, *it->pdu, it->destination);
                it->sent = now;
                it->expiry = now + it->timeout;
                ++it;
                continue;
            }
            // The id is copied and the entry erased first, so the callback sees a list without the
            // ended request and may append a new one.
            const std::int32_t id = it->requestId;
            it = pending.erase(it);
            if (session->params_.callback)
                session->params_.callback(kTimedOut, *session, id, nullptr);
        }
    }
}

// Returns 0 for anything that does not settle the awaited request, and ReadSnmpReply then leaves
// its entry pending. The matching reply or time-out clears waiting, which ends the loop in
// SendSnmpRequestAndWait.
int SnmpClient::syncReply(int operation, std::int32_t requestId, const Pdu* pdu)
{
    if (!sync_.waiting || requestId != sync_.requestId)
        return 0;
    // Only a GetResponse answers; it reaches this point only from where the request went.
    // Another PDU that happens to carry the id (a request, from anywhere) is no answer.
    const bool answered = operation == kReceivedMessage && pdu && pdu->command == kGetResponse;
    if (operation == kReceivedMessage && !answered)
        return 0;
    sync_.waiting = false;
    if (answered) {
        sync_.response = std::make_unique<Pdu>(*pdu);
        sync_.status = 0;
    } else {
        sync_.response.reset();
        sync_.status = 2;
    }
    return 1;
}

// Must run before OpenSnmpSession, which copies the parameters. Without this callback nothing
// clears waiting on a reply or time-out, and the synchronous wait does not end.
void SnmpClient::SetupSyncWait(SessionParams& params)
{
    params.callback = [this](int operation, Session&, std::int32_t requestId, const Pdu* pdu) {
        return syncReply(operation, requestId, pdu);
    };
}

// The PDU must be one of the three request commands: another command gets no pending entry, so no
// time-out would end the wait. All sessions of the client are served meanwhile, and their
// callbacks run inside this call.
int SnmpClient::SendSnmpRequestAndWait(Session* session, std::unique_ptr<Pdu> pdu, std::unique_ptr<Pdu>& response)
{
    response.reset();
    sync_.response.reset();
    sync_.status = 1;
    const std::int32_t id = SendSnmpPdu(session, std::move(pdu));
    if (id == 0)
        return 1;
    sync_.requestId = id;
    sync_.waiting = true;
    std::vector<int> sockets;
    while (sync_.waiting) {
        const std::int64_t waitMs = GetSnmpWaitInfo(sockets);
        std::vector<pollfd> fds;
        for (const int fd : sockets)
            fds.push_back(pollfd{fd, POLLIN, 0});
        // The cap keeps a long wait within poll's int, and -1 passes through as no limit. Waking
        // early only leads to another round.
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<std::int64_t>(waitMs, 1 << 30)));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            noteErrno("select");
            sync_.waiting = false;
            return 1;
        }
        if (ready == 0) {
            SnmpCheckTimeouts();
            continue;
        }
        std::vector<int> readable;
        for (const pollfd& p : fds)
            if (p.revents & POLLIN)
                readable.push_back(p.fd);
        ReadSnmpReply(readable);
        // A stream of stray datagrams must not hold off the retransmissions.
        SnmpCheckTimeouts();
    }
    response = std::move(sync_.response);
    return sync_.status;
}

// Each round drops the variable the response names and asks again for the rest. It ends at the
// latest when one variable is left, since RepairSnmpPdu then gives none.
std::unique_ptr<Pdu> SnmpClient::SnmpGetWithRetry(Session* session, std::unique_ptr<Pdu> pdu)
{
    // Read now, because the first request takes the PDU away and a repair still needs its command.
    const std::uint8_t command = pdu ? pdu->command : std::uint8_t{kGetRequest};
    while (pdu) {
        std::unique_ptr<Pdu> response;
        if (SendSnmpRequestAndWait(session, std::move(pdu), response) != 0)
            return nullptr;
        if (response->errorStatus == 0)
            return response;
        pdu = RepairSnmpPdu(*response, command);
    }
    return nullptr;
}

std::unique_ptr<Pdu> CreateSnmpPdu(std::uint8_t command)
{
    auto pdu = std::make_unique<Pdu>();
    pdu->command = command;
    return pdu;
}

void AddNullBinding(Pdu& pdu, const Oid& name)
{
    pdu.variables.push_back(Variable{name, kNull, {}});
}

void AddIntegerBinding(Pdu& pdu, const Oid& name, std::int32_t value)
{
    Bytes bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    pdu.variables.push_back(Variable{name, kInteger, std::move(bytes)});
}

void AddOctetStringBinding(Pdu& pdu, const Oid& name, std::span<const std::uint8_t> value)
{
    pdu.variables.push_back(Variable{name, kOctetString, Bytes(value.begin(), value.end())});
}

void AddIpAddressBinding(Pdu& pdu, const Oid& name, const std::uint8_t (&address)[4])
{
    pdu.variables.push_back(Variable{name, kIpAddress, Bytes(address, address + 4)});
}

// The error index counts from 1 and comes from the network, so it is checked against the variables
// before use. Index 2 of three erases element 1 and keeps the first and third. A single variable
// is not repaired, as nothing would remain to ask for.
std::unique_ptr<Pdu> RepairSnmpPdu(const Pdu& response, std::uint8_t command)
{
    if (response.command != kGetResponse || response.errorStatus == 0 || response.errorIndex <= 0 ||
        static_cast<std::size_t>(response.errorIndex) > response.variables.size() || response.variables.size() < 2)
        return nullptr;
    auto repaired = CreateSnmpPdu(command);
    repaired->variables = response.variables;
    repaired->variables.erase(repaired->variables.begin() + (response.errorIndex - 1));
    return repaired;
}

const char* SnmpApiErrorText(int code)
{
    switch (code) {
    case kErrBadLocalPort:
        return "Invalid local port";
    case kErrUnknownHost:
        return "Unknown host";
    case kErrUnknownSession:
        return "Unknown session";
    default:
        return "Unknown Error";
    }
}

const char* SnmpErrorText(int errorStatus)
{
    // The status is the index here, so the texts must stay in the order of the status numbers.
    static const char* const kTexts[] = {
        "No Error",
        "Response message would have been too large.",
        "There is no such variable name in this MIB.",
        "The value given has the wrong type or length",
        "This variable is read only",
        "A general failure occured",
    };
    if (errorStatus < 0 || errorStatus > 5)
        return "Unknown Error";
    return kTexts[errorStatus];
}

}  // namespace kv::snmp
