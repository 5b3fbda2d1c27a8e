// CCEReceiver: receives the log records of CE devices as UDP datagrams (CeDatagram.h) on
// one receive thread and logs each record through a log of the log core, with the CE mark.
// One item is loaded again for every record; the log serialises it before LogThisItem
// returns. The receive thread waits on the socket and a stop event together, so that a
// stop ends it whatever it waits for.
#pragma once

#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnosticLogApi.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Persist.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <thread>

namespace kv::diagnostics {

// The port of the diagnostics key's value Port: its low 16 bits when it is a REG_DWORD,
// else 4445.
std::uint16_t receiverPort();

// Loads `item` from each record of `datagram` in turn (CeDatagram.h) and calls `logItem`
// after each load; a record that does not load ends the datagram. False when no stream
// could be made for it.
bool LogCeRecords(std::span<const std::uint8_t> datagram, IPersistStreamInit* item,
                  const std::function<void()>& logItem);

class CCEReceiver {
public:
    CCEReceiver() = default;
    ~CCEReceiver();
    CCEReceiver(const CCEReceiver&) = delete;
    CCEReceiver& operator=(const CCEReceiver&) = delete;

    // Creates the item and the log through the registered log core. A failure leaves
    // them empty, and the receive thread then ends at once.
    void InitReceiver();
    // Binds an IPv4 UDP socket on any local address at receiverPort() and starts the
    // receive thread (once). 0, or the errno of the socket that could not be made or bound.
    int OpenSocket();
    // Stops the receive thread, waits for it and closes the socket.
    void CloseReceiver();

    // The datagrams the receive thread has finished with (logged, ignored or skipped).
    std::uint64_t DatagramsDone() const;
    // Waits until at least `count` datagrams are done or the receive thread has ended;
    // false when `timeout` passed first.
    bool WaitDatagramsDone(std::uint64_t count, std::chrono::milliseconds timeout);

private:
    void ReceiveLoop();
    void datagramDone();

    kv::com::ComPtr<IPersistStreamInit> item_;
    kv::com::ComPtr<IQVXDiagnosticLogItem> logItem_;
    kv::com::ComPtr<IQVXDiagnosticLog> log_;
    int socket_ = -1;
    int stopEvent_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;

    mutable std::mutex doneMutex_;
    std::condition_variable doneChanged_;
    std::uint64_t done_ = 0;
    bool ended_ = false;
};

}  // namespace kv::diagnostics
