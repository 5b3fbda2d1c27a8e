// CE datagrams received and logged by the receiver (each of two records loaded into the
// item and logged through the log core to the multiplexor in the service host, with a
// no-op adaptor that takes CE items), against a raw loop that only receives the same
// datagrams. Both sides get the datagrams from one sender in windows, each window sent
// once the receiver has finished the one before, so that none is lost on the loopback.
// Usage: ce_receiver_bench [datagrams per run] [pairs]
#include "Diagnostics/core/DiagnosticsKey.h"
#include "Diagnostics/core/QVXDiagnosticLogItem.h"
#include "Diagnostics/mux/tests/TestAdaptor.h"
#include "Diagnostics/receiver/CEReceiver.h"
#include "Diagnostics/receiver/CeDatagram.h"
#include "bench/Interleave.h"
#include "platform/com/Apartment.h"
#include "platform/service/ServiceControl.h"
#include "platform/testing/ComponentLibraries.h"
#include "platform/testing/TempMachineRoot.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using kv::registry::Hive;
using kv::registry::Key;

// Upper bound on datagrams in flight. A UDP socket drops what its receive buffer cannot hold, and
// a lost datagram ends the benchmark, so raising this needs care.
constexpr std::uint64_t kWindow = 32;

[[noreturn]] void fail(const char* why)
{
    std::fprintf(stderr, "ce_receiver_bench: %s\n", why);
    std::exit(1);
}

// Builds a real log item and lets it serialise itself, so the payload has the form the item writes
// and not a hand-made copy of it.
std::vector<std::uint8_t> itemStream(std::u16string_view message)
{
    auto item = kv::com::make<kv::diagnostics::CQVXDiagnosticLogItem>();
    item->PutParam(kv::com::Bstr(u"msgtext").get(), kv::com::Variant(message));
    item->PutParam(kv::com::Bstr(u"severity").get(), kv::com::Variant(LONG{QVXDiagSeverity_Info}));
    item->PutParam(kv::com::Bstr(u"audience").get(), kv::com::Variant(LONG{QVXDiagAudience_Eng}));
    std::vector<std::uint8_t> bytes;
    item->SaveBytes(bytes);
    return bytes;
}

// Type 2, two records, station "SIM-1".
std::vector<std::uint8_t> twoRecordDatagram()
{
    std::vector<std::uint8_t> d{0, 2, 0, 2};
    const std::u16string station = u"SIM-1";
    // The station is a fixed field of 16 UTF-16 units, low byte first. "SIM-1" fills five units
    // and eleven zero units pad it to 32 bytes.
    for (std::size_t i = 0; i < 16; ++i) {
        const char16_t c = i < station.size() ? station[i] : 0;
        d.push_back(std::uint8_t(c)), d.push_back(std::uint8_t(c >> 8));
    }
    for (const auto& payload : {itemStream(u"pump 3 started"), itemStream(u"pump 3 pressure 4.2 bar")}) {
        d.insert(d.end(), 16, 0);
        // The 32-bit length counts the two-byte size field as well as the payload, both low byte
        // first. A payload of 100 bytes gives length 102, written 66 00 00 00, then size 64 00.
        // The size field limits a payload to 65,535 bytes.
        const std::uint32_t length = std::uint32_t(2 + payload.size());
        for (int shift = 0; shift < 32; shift += 8)
            d.push_back(std::uint8_t(length >> shift));
        d.push_back(std::uint8_t(payload.size())), d.push_back(std::uint8_t(payload.size() >> 8));
        d.insert(d.end(), payload.begin(), payload.end());
    }
    return d;
}

// Port 0 lets the system choose a free port, which portOf then reads back. The socket is bound to
// loopback only, and the caller closes it.
int udpSocket(std::uint16_t port)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        fail("cannot bind a UDP socket");
    return s;
}

std::uint16_t portOf(int s)
{
    sockaddr_in a{};
    socklen_t size = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size);
    return ntohs(a.sin_port);
}

// Sends `count` datagrams to `port` in windows; `waitDone(n)` returns once n are done.
template <class Wait>
void sendAll(int sender, std::uint16_t port, const std::vector<std::uint8_t>& datagram, std::uint64_t first,
             std::uint64_t count, Wait&& waitDone)
{
    // `first` is the number of datagrams finished before this run, because the receivers count on
    // across runs. With 20,000 done, the first window waits for 20,032.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    for (std::uint64_t sent = 0; sent < count;) {
        // The last window takes the rest: 100 datagrams go out as 32, 32, 32 and 4.
        const std::uint64_t window = std::min(kWindow, count - sent);
        for (std::uint64_t i = 0; i < window; ++i)
            if (::sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
                fail("sendto failed");
        sent += window;
        // The wait gives false on its timeout, and the whole benchmark stops, since a rate with
        // missing datagrams would mean nothing.
        if (!waitDone(first + sent))
            fail("datagrams were lost");
    }
}

// The raw path: a thread that receives and counts, nothing more.
class RawReceiver {
public:
    RawReceiver() : socket_(udpSocket(0)), stop_(::eventfd(0, EFD_CLOEXEC)), thread_([this] { loop(); }) {}
    ~RawReceiver()
    {
        // Writing to the eventfd wakes the poll that otherwise waits without limit. The thread is
        // joined before the descriptors are closed, so it cannot poll a closed or reused one.
        const std::uint64_t one = 1;
        (void)!::write(stop_, &one, sizeof one);
        thread_.join();
        ::close(socket_), ::close(stop_);
    }
    std::uint16_t port() const { return portOf(socket_); }
    bool waitDone(std::uint64_t n)
    {
        std::unique_lock lock(mutex_);
        // The count is tested under the lock before sleeping, so a window finished before this
        // call is not missed. False means that 30 seconds passed without reaching `n`.
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return done_ >= n; });
    }

private:
    void loop()
    {
        std::vector<std::uint8_t> buffer(kv::diagnostics::kCeDatagramMaxSize);
        for (;;) {
            pollfd waits[2] = {{socket_, POLLIN, 0}, {stop_, POLLIN, 0}};
            ::poll(waits, 2, -1);
            // Stop is looked at before the socket, so datagrams still queued at shutdown do not
            // delay the end.
            if (waits[1].revents)
                return;
            // MSG_DONTWAIT keeps a wake-up without a datagram from blocking the thread where the
            // stop signal could not reach it. Errors and empty datagrams are not counted.
            if (::recv(socket_, buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT) > 0) {
                std::lock_guard lock(mutex_);
                ++done_;
                changed_.notify_all();
            }
        }
    }

    const int socket_, stop_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t done_ = 0;
    // Declared last because members are built in this order: the loop starts at once and uses the
    // sockets, the mutex and the count.
    std::thread thread_;
};

}  // namespace

// Registers the components and writes the settings first, then opens the receiver, warms it up and
// times the two paths in pairs. The settings have to be in place before the receiver and the
// service host start.
int main(int argc, char** argv)
{
    const std::uint64_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20000;
    const int pairs = argc > 2 ? std::atoi(argv[2]) : 7;
    const auto bin = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    ::setenv("KV_BUILD_BIN", bin.c_str(), 0);  // where the component libraries are
    kv::testing::TempMachineRoot root;
    if (!kv::testing::registerBuiltLibraries({"QVXDiagnostics.so", "ObDiagMux.so", "TestAdaptor.so"}).empty())
        fail("cannot register the log core, the multiplexor and the test adaptor");
    Key diagnostics, adaptor;
    Key::create(Hive::LocalMachine, kv::diagnostics::kDiagnosticsKey, diagnostics);
    const std::string endpoint = "unix:" + (root.path() / "mux.sock").string();
    // Both halves of the setting name the same socket, which lies under the temporary root.
    diagnostics.setString("InterprocessTransport", endpoint + ";" + endpoint);
    Key::create(Hive::LocalMachine, std::string(kv::diagnostics::kDiagnosticsKey) + "\\Adaptors\\NoOp", adaptor);
    adaptor.setString("CLSID", kv::com::toRegistryForm(CLSID_TestAdaptorA));
    adaptor.setDword("AllowCE", 1);
    if (kv::service::createService("Wardhost", bin / "Wardhost") != 0)
        fail("cannot create the service host's service");
    {
        // A free port for the receiver.
        const int probe = udpSocket(0);
        // The probe finds a port that is free, stores it for the receiver and is closed at once so
        // that the receiver can bind it.
        diagnostics.setDword("Port", portOf(probe));
        ::close(probe);
    }

    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const auto datagram = twoRecordDatagram();
    const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    {
        kv::diagnostics::CCEReceiver receiver;
        receiver.InitReceiver();
        if (receiver.OpenSocket() != 0)
            fail("the receiver has no socket");
        const std::uint16_t port = kv::diagnostics::receiverPort();
        RawReceiver raw;
        // Running totals for the two sides, each matching its receiver's own count. They must grow
        // by `count` after each run, or the next run's waits would be met too early.
        std::uint64_t receiverDone = 0, rawDone = 0;
        const auto toReceiver = [&] {
            sendAll(sender, port, datagram, receiverDone, count,
                    [&](std::uint64_t n) { return receiver.WaitDatagramsDone(n, std::chrono::seconds(30)); });
            receiverDone += count;
        };
        const auto toRaw = [&] {
            sendAll(sender, raw.port(), datagram, rawDone, count, [&](std::uint64_t n) { return raw.waitDone(n); });
            rawDone += count;
        };
        toReceiver();  // warm-up: starts the service host and connects
        std::printf("ce_receiver_bench: %llu datagrams of %zu bytes (2 records each) per run\n",
                    static_cast<unsigned long long>(count), datagram.size());
        const auto c = kv::bench::interleave(pairs, toReceiver, toRaw);
        c.print("received and logged", "raw receive", double(count), "datagram");
        // Rate from the median wall time: 20,000 datagrams in a median of 0.5 seconds give 40,000
        // datagrams, or 80,000 records, per second.
        std::vector<double> wall;
        for (const auto& t : c.a)
            wall.push_back(t.wall);
        std::printf("  received and logged: %.0f datagrams/s (median)\n", double(count) / kv::bench::median(wall));
        // The receiver is closed and, at the end of this block, destroyed before CoUninitialize,
        // because COM objects must be released while COM is still initialised.
        receiver.CloseReceiver();
    }
    ::close(sender);
    CoUninitialize();
    // The warm-up started the service host, so it is stopped here, after the receiver that used it
    // is gone.
    kv::service::stopService("Wardhost");
    return 0;
}
