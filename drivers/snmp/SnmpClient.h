// The SNMP version 1 client of the SNMP driver: sessions over UDP, requests with
// retransmission on a doubling time-out, the synchronous request the driver uses and the
// repair of a request whose response names a failed variable.
//
// Single-threaded like the driver that uses it: one client object holds what is
// process-wide for the driver (session list, request-id counter, error code, the state of
// the one synchronous request). Replies are taken only from the address and port the
// request went to. Diagnostics go to the client's sink (the driver's diagnostics log),
// never the community.
#pragma once

#include "drivers/snmp/Ber.h"

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace kv::snmp {

inline constexpr char kDefaultCommunity[] = "kostam";

enum SnmpApiError : int {
    kErrUnknown = -1,
    kErrBadLocalPort = -2,
    kErrUnknownHost = -3,
    kErrUnknownSession = -4,
};

enum CallbackOperation : int { kReceivedMessage = 1, kTimedOut = 2 };

class Session;
// Answers 1 when the PDU was taken (a pending request then ends).
using SnmpCallback = std::function<int(int operation, Session& session, std::int32_t requestId, const Pdu* pdu)>;

struct SessionParams {
    std::string community;  // empty: kDefaultCommunity; at most 127 bytes
    int retries = -1;       // transmissions of a request; -1: 4
    int timeout = -1;       // seconds before the first retransmission; -1: 1
    std::string peerName;   // host name or dotted address; empty: none
    std::uint16_t remotePort = 0;  // 0: the "snmp" service's port, else 161
    std::uint16_t localPort = 0;
    SnmpCallback callback;
};

// Milliseconds of a steady clock; the client counts whole seconds of it as the
// retransmission schedule does.
class SnmpClock {
public:
    virtual ~SnmpClock() = default;
    virtual std::int64_t nowMs() = 0;
};

struct PendingRequest {
    std::int32_t requestId = 0;
    int transmissions = 1;
    int timeout = 0;
    std::int64_t sent = 0;    // whole seconds
    std::int64_t expiry = 0;  // whole seconds
    sockaddr_in destination{};
    std::unique_ptr<Pdu> pdu;
};

class Session {
public:
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    int socket() const { return fd_; }
    const std::optional<sockaddr_in>& peer() const { return peer_; }
    std::uint16_t localPort() const;
    const std::list<PendingRequest>& pending() const { return pending_; }

private:
    friend class SnmpClient;
    Session() = default;
    SessionParams params_;
    int fd_ = -1;
    std::optional<sockaddr_in> peer_;
    std::list<PendingRequest> pending_;
};

class SnmpClient {
public:
    SnmpClient();
    ~SnmpClient();

    void setClock(SnmpClock* clock);  // null: the steady clock
    void setDiagnosticSink(DiagnosticSink sink) { diagnostic_ = std::move(sink); }
    int lastError() const { return error_; }

    Session* OpenSnmpSession(const SessionParams& params);
    bool CloseSnmpSession(Session* session);

    // The request id, or 0 with the error code set. The client owns the PDU afterwards.
    std::int32_t SendSnmpPdu(Session* session, std::unique_ptr<Pdu> pdu);
    // Receives one datagram on each session whose socket is in `readable`.
    void ReadSnmpReply(const std::vector<int>& readable);
    // The session sockets and the milliseconds to wait (-1: no request pending).
    std::int64_t GetSnmpWaitInfo(std::vector<int>& sockets);
    void SnmpCheckTimeouts();

    void SetupSyncWait(SessionParams& params);
    // 0 success with `response`, 1 failure, 2 time-out.
    int SendSnmpRequestAndWait(Session* session, std::unique_ptr<Pdu> pdu, std::unique_ptr<Pdu>& response);
    // The response without error status, or none.
    std::unique_ptr<Pdu> SnmpGetWithRetry(Session* session, std::unique_ptr<Pdu> pdu);

private:
    std::int64_t nowSeconds() { return clock_->nowMs() / 1000; }
    bool transmit(Session& session, const Pdu& pdu, const sockaddr_in& to);
    void note(std::string_view text);
    void noteErrno(std::string_view call);
    int syncReply(int operation, std::int32_t requestId, const Pdu* pdu);

    std::list<std::unique_ptr<Session>> sessions_;  // newest first
    int error_ = 0;
    std::uint32_t requestCounter_ = 0;
    SnmpClock* clock_;
    DiagnosticSink diagnostic_;
    struct SyncState {
        std::int32_t requestId = 0;
        bool waiting = false;
        int status = 1;
        std::unique_ptr<Pdu> response;
    } sync_;
};

std::unique_ptr<Pdu> CreateSnmpPdu(std::uint8_t command);
void AddNullBinding(Pdu& pdu, const Oid& name);
void AddIntegerBinding(Pdu& pdu, const Oid& name, std::int32_t value);
void AddOctetStringBinding(Pdu& pdu, const Oid& name, std::span<const std::uint8_t> value);
void AddIpAddressBinding(Pdu& pdu, const Oid& name, const std::uint8_t (&address)[4]);

// A new request without the variable the response's error index names, or none.
std::unique_ptr<Pdu> RepairSnmpPdu(const Pdu& response, std::uint8_t command);

const char* SnmpApiErrorText(int code);
const char* SnmpErrorText(int errorStatus);

}  // namespace kv::snmp
