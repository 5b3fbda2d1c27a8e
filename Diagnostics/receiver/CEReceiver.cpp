/*
 * Receives UDP datagrams on one thread and passes each record in them to the log. InitReceiver has
 * to run before OpenSocket, because the new thread reads the item and the log without a lock.
 * ReceiveLoop checks a datagram's size, and LogCeRecords walks its records, loading the shared
 * item and logging it before the next load. A mutex guards the count of finished datagrams and the
 * end mark, and a condition variable wakes those who wait for them. CloseReceiver signals the
 * thread, joins it and only then closes the descriptors.
 */
#include "Diagnostics/receiver/CEReceiver.h"

#include "Diagnostics/core/DiagnosticsKey.h"
#include "Diagnostics/receiver/CeDatagram.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/Stream.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace kv::diagnostics {

using kv::com::Bstr;
using kv::com::ComPtr;
using kv::com::Variant;

std::uint16_t receiverPort()
{
    // A wider value is cut, not refused: 70000 becomes 70000 - 65536 = 4464.
    return static_cast<std::uint16_t>(readDword(kCeReceiverPort) & 0xFFFF);
}

CCEReceiver::~CCEReceiver()
{
    CloseReceiver();
}

void CCEReceiver::InitReceiver()
{
    if (FAILED(CoCreateInstance(CLSID_QVXDiagnosticLogItem, nullptr, CLSCTX_ALL, IPersistStreamInit::kIid,
                                item_.putVoid()))
        || FAILED(item_.as(logItem_))) {
        // Both pointers are cleared together, as ReceiveLoop tests only item_ before it uses
        // logItem_.
        item_ = nullptr;
        logItem_ = nullptr;
    }
    ComPtr<IQVXDiagnosticLogMgr> manager;
    if (FAILED(CoCreateInstance(CLSID_QVXDiagnosticLogMgr, nullptr, CLSCTX_ALL, IQVXDiagnosticLogMgr::kIid,
                                manager.putVoid()))
        || FAILED(manager->CreateQVXDiagnosticLog(Bstr(u"").get(), Bstr(u"").get(), log_.put())))
        log_ = nullptr;
}

int CCEReceiver::OpenSocket()
{
    if (thread_.joinable())
        return 0;  // receiving already
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0)
        return errno;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(receiverPort());
    if (::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // errno is saved first, since close may overwrite it.
        const int error = errno;
        ::close(socket_);
        socket_ = -1;
        return error;
    }
    stopEvent_ = ::eventfd(0, EFD_CLOEXEC);
    if (stopEvent_ < 0) {
        const int error = errno;
        ::close(socket_);
        socket_ = -1;
        return error;
    }
    // Reset before the thread starts, so that a stop from an earlier CloseReceiver does not end
    // the new loop at once.
    stop_ = false;
    thread_ = std::thread([this] { ReceiveLoop(); });
    return 0;
}

void CCEReceiver::CloseReceiver()
{
    if (thread_.joinable()) {
        // The flag is set before the event is written, so the loop finds it true when the event
        // wakes its poll.
        stop_ = true;
        const std::uint64_t one = 1;
        (void)!::write(stopEvent_, &one, sizeof one);
        // The join comes before the closes below; otherwise the loop could poll a descriptor that
        // is closed or already reused.
        thread_.join();
    }
    // Also runs without a thread, and the -1 makes a second call, such as the destructor's, do
    // nothing.
    for (int* fd : {&socket_, &stopEvent_})
        if (*fd >= 0)
            ::close(*fd), *fd = -1;
}

std::uint64_t CCEReceiver::DatagramsDone() const
{
    std::lock_guard lock(doneMutex_);
    return done_;
}

bool CCEReceiver::WaitDatagramsDone(std::uint64_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(doneMutex_);
    // The end of the thread wakes the wait too, but the count decides the result: waiting for 3
    // when the loop ended after 2 gives false without using up the timeout.
    return doneChanged_.wait_for(lock, timeout, [&] { return done_ >= count || ended_; }) && done_ >= count;
}

void CCEReceiver::datagramDone()
{
    {
        std::lock_guard lock(doneMutex_);
        ++done_;
    }
    doneChanged_.notify_all();
}

void CCEReceiver::ReceiveLoop()
{
    // Each exit of the loop goes through here, so that a waiter is not left to its timeout.
    const auto end = [this] {
        {
            std::lock_guard lock(doneMutex_);
            ended_ = true;
        }
        doneChanged_.notify_all();
    };
    if (!item_ || !log_)
        return end();
    // Loading a record keeps the mark, so it is set once for all of them.
    logItem_->PutParam(Bstr(u"ce_based_message").get(), Variant(true));
    // MSG_TRUNC gives the real size of a longer datagram, which Linux cuts silently.
    std::vector<std::uint8_t> buffer(kCeDatagramMaxSize);
    for (;;) {
        pollfd waits[2] = {{socket_, POLLIN, 0}, {stopEvent_, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "%s err=%d\n", "Receive error", errno);
            return end();
        }
        // Tested before the socket is read, so datagrams still queued at a stop are not logged.
        if (stop_)
            return end();
        // MSG_DONTWAIT because poll can report a datagram that the kernel then drops; a blocking
        // recv would sleep there, where the stop event cannot wake it. EAGAIN leads back to poll.
        const ssize_t got = ::recv(socket_, buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            std::fprintf(stderr, "%s err=%d\n", "Receive error", errno);
            return end();
        }
        // Zero is a valid UDP length and not an end of stream. A datagram of 2000 bytes is still
        // read; one of 2001 is skipped whole.
        if (got == 0)
            std::fprintf(stderr, "QVXDiagReceiver: an empty datagram was skipped\n");
        else if (static_cast<std::size_t>(got) > buffer.size())
            std::fprintf(stderr, "QVXDiagReceiver: a datagram of %zd bytes (more than %zu) was skipped\n", got,
                         buffer.size());
        else if (!LogCeRecords({buffer.data(), static_cast<std::size_t>(got)}, item_.get(),
                               [this] { log_->LogThisItem(logItem_.get()); }))
            return end();
        // Counted after the handling, so a waiter that sees the count knows that the log calls for
        // that datagram have returned.
        datagramDone();
    }
}

bool LogCeRecords(std::span<const std::uint8_t> datagram, IPersistStreamInit* item,
                  const std::function<void()>& logItem)
{
    ComPtr<IStream> stream;
    if (FAILED(kv::com::createMemoryStream({}, stream.put())))
        return false;
    const LARGE_INTEGER start{};
    const ULARGE_INTEGER empty{};
    forEachCeRecord(datagram, [&](std::span<const std::uint8_t> payload) {
        ULONG written = 0;
        // Writing leaves the position at the end of the payload, so it goes back to 0 for Load to
        // read from the start.
        if (FAILED(stream->Write(payload.data(), static_cast<ULONG>(payload.size()), &written))
            || written != payload.size() || FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr))
            || FAILED(item->Load(stream.get())))
            return false;
        logItem();
        // Emptied so that a shorter payload has no old tail: 200 bytes written over 300 would
        // leave 100 of the former record. SetSize does not move the position, hence the Seek after
        // it.
        stream->SetSize(empty);
        stream->Seek(start, STREAM_SEEK_SET, nullptr);
        return true;
    });
    // True even when a record failed to load, so that one malformed datagram does not end the
    // receive loop.
    return true;
}

}  // namespace kv::diagnostics
