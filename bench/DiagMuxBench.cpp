// Log items through the multiplexor, against two baselines, each pair of paths run in
// turns (bench/Interleave.h):
// - a plain Unix-socket loop against the raw transport: 4 processes write the transport's
//   own frames of one item message (captured from a channel) to a server that only cuts
//   them at their length prefixes, and 4 processes send the same messages over the
//   transport to a server that counts them; so the transport's own cost shows;
// - the raw transport against the multiplexor: 4 client processes (diag_client) log
//   asynchronous items through the service host to a no-op adaptor.
// CPU time per item counts this process, its reaped children and, for the multiplexor,
// the service host. Then the round trip of a synchronous item against a raw request
// (p50, p99), and the service host's resident size after a burst that fills its queue
// (the adaptor held by its gate) compared with its idle size.
// Usage: diag_mux_bench [items per client] [pairs] [burst items per client]
#include "Diagnostics/core/DiagnosticMessage.h"
#include "Diagnostics/core/DiagnosticsKey.h"
#include "Diagnostics/core/QVXDiagnosticLog.h"
#include "Diagnostics/core/QVXDiagnosticLogMgr.h"
#include "Diagnostics/mux/tests/TestAdaptor.h"
#include "bench/Interleave.h"
#include "platform/dynlib/Library.h"
#include "platform/service/ServiceControl.h"
#include "platform/testing/TempMachineRoot.h"
#include "platform/threads/Event.h"
#include "platform/threads/NamedLock.h"
#include "platform/transport/Channel.h"
#include "platform/transport/Server.h"

#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using kv::com::ComPtr;
using kv::transport::Channel;
using kv::transport::Message;

constexpr int kClients = 4;

[[noreturn]] void fail(const std::string& why)
{
    std::fprintf(stderr, "diag_mux_bench: %s\n", why.c_str());
    std::exit(1);
}

std::filesystem::path binFolder()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

pid_t spawn(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0].c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        fail("cannot start " + args[0]);
    return pid;
}

int exitCode(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

void waitOk(pid_t pid)
{
    if (exitCode(pid) != 0)
        fail("a client process failed");
}

Message itemMessage(const std::vector<std::uint8_t>& body)
{
    Message m;
    kv::diagnostics::setIntProperty(m, kv::diagnostics::kMsgTypeProperty, 1);
    m.body() = body;
    return m;
}

// The raw peer: counts one-way messages, answers requests at once.
class CountingListener : public kv::transport::ChannelListener {
public:
    explicit CountingListener(std::uint64_t expected) : expected_(expected) {}
    void onMessage(const std::shared_ptr<Channel>& channel, const Message& message) override
    {
        if (message.isRequest())
            channel->reply(message, Message{});
        else if (++count_ == expected_)
            done.set();
    }
    void onChannelClosed(const std::shared_ptr<Channel>&) override {}

    kv::threads::Event done{kv::threads::Event::Reset::Manual};

private:
    const std::uint64_t expected_;
    std::atomic<std::uint64_t> count_{0};
};

std::vector<std::uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// diag_mux_bench --raw-send ENDPOINT COUNT BODY-FILE
int rawSender(const std::string& endpoint, long count, const std::string& bodyFile)
{
    std::shared_ptr<Channel> channel;
    if (FAILED(Channel::connect(endpoint, std::make_shared<CountingListener>(0), channel)))
        return 1;
    const Message m = itemMessage(readFile(bodyFile));
    for (long i = 0; i < count; ++i)
        if (FAILED(channel->send(m)))
            return 2;
    return 0;
}

sockaddr_un unixAddress(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        fail("socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// diag_mux_bench --plain-send PATH COUNT FRAME-FILE: one write per frame, as the transport sends.
int plainSender(const std::string& path, long count, const std::string& frameFile)
{
    const auto frame = readFile(frameFile);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = unixAddress(path);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return 1;
    for (long i = 0; i < count; ++i)
        for (std::size_t done = 0; done < frame.size();) {
            const ssize_t n = ::write(fd, frame.data() + done, frame.size() - done);
            if (n <= 0)
                return 2;
            done += static_cast<std::size_t>(n);
        }
    ::close(fd);
    return 0;
}

// A listening Unix socket.
int listenUnix(const std::string& path)
{
    std::filesystem::remove(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = unixAddress(path);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0)
        fail("cannot listen on " + path);
    return fd;
}

// Reads a connection to its end and counts the frames in it by their length prefixes.
std::uint64_t countFrames(int fd)
{
    std::vector<std::uint8_t> buffer(64 * 1024);
    std::uint64_t frames = 0;
    std::size_t have = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data() + have, buffer.size() - have);
        if (n <= 0)
            break;
        have += static_cast<std::size_t>(n);
        std::size_t at = 0;
        while (have - at >= 4) {
            std::uint32_t length = 0;
            std::memcpy(&length, buffer.data() + at, 4);
            if (have - at - 4 < length)
                break;
            at += 4 + length;
            ++frames;
        }
        std::memmove(buffer.data(), buffer.data() + at, have - at);
        have -= at;
        if (have == buffer.size())
            buffer.resize(buffer.size() * 2);
    }
    ::close(fd);
    return frames;
}

// The bytes the transport writes for `message`: a channel sends it to a plain socket.
std::vector<std::uint8_t> transportFrame(const std::filesystem::path& root, const Message& message)
{
    const std::string path = (root / "capture.sock").string();
    const int listenFd = listenUnix(path);
    std::shared_ptr<Channel> channel;
    if (FAILED(Channel::connect("unix:" + path, std::make_shared<CountingListener>(0), channel)) ||
        FAILED(channel->send(message)))
        fail("cannot send the frame to capture");
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    std::vector<std::uint8_t> frame(4);
    std::size_t have = 0;
    while (fd >= 0) {
        const ssize_t n = ::read(fd, frame.data() + have, frame.size() - have);
        if (n <= 0)
            fail("the captured frame is incomplete");
        have += static_cast<std::size_t>(n);
        if (have == 4) {
            std::uint32_t length = 0;
            std::memcpy(&length, frame.data(), 4);
            frame.resize(4 + length);
        }
        if (have == frame.size() && have > 4)
            break;
    }
    channel->close();
    ::close(fd);
    ::close(listenFd);
    return frame;
}

std::string writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

void plainUnixSocket(const std::filesystem::path& root, long items, const std::string& frameFile)
{
    const std::string path = (root / "plain.sock").string();
    const int listenFd = listenUnix(path);
    const std::string self = (binFolder() / "diag_mux_bench").string();
    std::vector<pid_t> pids;
    for (int c = 0; c < kClients; ++c)
        pids.push_back(spawn({self, "--plain-send", path, std::to_string(items), frameFile}));
    std::vector<std::thread> readers;
    std::atomic<std::uint64_t> frames{0};
    for (int c = 0; c < kClients; ++c) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            fail("accept failed");
        readers.emplace_back([fd, &frames] { frames += countFrames(fd); });
    }
    for (auto& t : readers)
        t.join();
    for (pid_t p : pids)
        waitOk(p);
    ::close(listenFd);
    if (frames != static_cast<std::uint64_t>(kClients) * items)
        fail("plain frames were lost");
}

void rawTransport(const std::filesystem::path& root, long items, const std::string& bodyFile)
{
    auto listener = std::make_shared<CountingListener>(static_cast<std::uint64_t>(kClients) * items);
    std::unique_ptr<kv::transport::Server> server;
    if (FAILED(kv::transport::Server::listen("unix:" + (root / "raw.sock").string(), listener, server)))
        fail("cannot listen for the raw run");
    const std::string self = (binFolder() / "diag_mux_bench").string();
    std::vector<pid_t> pids;
    for (int c = 0; c < kClients; ++c)
        pids.push_back(spawn({self, "--raw-send", server->endpoint(), std::to_string(items), bodyFile}));
    if (!listener->done.wait(std::chrono::minutes(5)))
        fail("raw messages were lost");
    for (pid_t p : pids)
        waitOk(p);
}

// The service host's process, from the service database.
pid_t hostPid()
{
    kv::registry::Key key;
    std::uint32_t pid = 0;
    if (kv::registry::Key::open(kv::registry::Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Services\\Wardhost",
                                key) != 0 ||
        key.getDword("ProcessId", pid) != 0 || pid == 0)
        fail("the service host runs nowhere");
    return static_cast<pid_t>(pid);
}

// User and system CPU seconds of a process that is not our child.
double cpuOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14)
            ticks += std::stod(field);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Resident size in KiB.
long residentKiB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

std::vector<pid_t> startClients(long items, long batch)
{
    const std::string program = (binFolder() / "diag_client").string();
    std::vector<pid_t> pids;
    for (int c = 0; c < kClients; ++c)
        pids.push_back(spawn({program, "c" + std::to_string(c), std::to_string(items), std::to_string(batch)}));
    return pids;
}

// The service host's CPU seconds of each multiplexor run.
std::vector<double> hostCpu;

// Returns the service host's CPU seconds of the run (the clients are reaped children).
double throughMux(long items)
{
    const pid_t host = hostPid();
    const double before = cpuOf(host);
    for (pid_t p : startClients(items, items))
        waitOk(p);
    hostCpu.push_back(cpuOf(host) - before);
    return hostCpu.back();
}

struct Percentiles {
    double p50, p99;  // microseconds
};

template <class F>
Percentiles timeEach(long n, F&& call)
{
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(n));
    for (long i = 0; i < n; ++i) {
        const auto t = Clock::now();
        call();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
    }
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

void roundTrips(const std::filesystem::path& root, IQVXDiagnosticLogEx* log, IQVXDiagnosticLogItemEx* item,
                const std::vector<std::uint8_t>& body, long count)
{
    const Percentiles sync = timeEach(count, [&] {
        if (FAILED(log->LogThisItemEx(item, VARIANT_TRUE, 10000)))
            fail("a synchronous item failed");
    });
    auto listener = std::make_shared<CountingListener>(0);
    std::unique_ptr<kv::transport::Server> server;
    std::shared_ptr<Channel> channel;
    if (FAILED(kv::transport::Server::listen("unix:" + (root / "rtt.sock").string(), listener, server)) ||
        FAILED(Channel::connect(server->endpoint(), listener, channel)))
        fail("cannot connect for the raw round trips");
    const Message request = itemMessage(body);
    const Percentiles raw = timeEach(count, [&] {
        Message reply;
        if (FAILED(channel->request(request, reply)))
            fail("a raw request failed");
    });
    std::printf("sync round trip (%ld): multiplexor p50 %.1f us p99 %.1f us; raw request p50 %.1f us p99 %.1f us; "
                "multiplexor/raw time p50 %.2f p99 %.2f\n",
                count, sync.p50, sync.p99, raw.p50, raw.p99, sync.p50 / raw.p50, sync.p99 / raw.p99);
    channel->close();
}

// The host's resident size while idle, at the peak of a burst that fills its queue (the
// adaptor holds at its gate until the size settles), and for 10 s after the burst.
void burst(long items)
{
    const std::string gateName = "diag_mux_bench gate";
    kv::registry::Key settings;
    kv::registry::Key::create(kv::registry::Hive::LocalMachine,
                              std::string(kTestAdaptorKey) + "\\" + kv::com::toRegistryForm(CLSID_TestAdaptorA), settings);
    settings.setString("Gate", gateName);
    kv::service::stopService("Wardhost");
    for (pid_t p : startClients(1, 1))  // starts the host anew, which reads the gate
        waitOk(p);
    const pid_t host = hostPid();
    const long idle = residentKiB(host);

    kv::threads::NamedLock gate(gateName);
    gate.lock();
    const auto pids = startClients(items, items);
    long peak = idle, last = 0;
    for (int stable = 0; stable < 10;) {  // a second without growth
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const long now = residentKiB(host);
        peak = std::max(peak, now);
        stable = now <= last + last / 100 ? stable + 1 : 0;
        last = now;
    }
    gate.unlock();
    int refused = 0;
    for (pid_t p : pids)
        refused += exitCode(p) != 0;  // a client whose synchronous item overflowed the queue
    const auto drained = Clock::now();
    std::printf("burst of %ld items from %d clients (queue held by the adaptor; %d client(s) saw an overflow):\n",
                items * kClients, kClients, refused);
    std::printf("  host resident: idle %ld KiB, peak %ld KiB (%.1fx idle)\n", idle, peak,
                static_cast<double>(peak) / static_cast<double>(idle));
    double under = -1;
    long after = 0;
    while (Clock::now() - drained < std::chrono::seconds(10)) {
        after = residentKiB(host);
        const double at = std::chrono::duration<double>(Clock::now() - drained).count();
        if (under < 0 && after < 2 * idle)
            under = at;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::printf("  after the burst: %ld KiB at 10 s (%.2fx idle; goal < 2x within 10 s); under 2x idle %s", after,
                static_cast<double>(after) / static_cast<double>(idle), under < 0 ? "never\n" : "after ");
    if (under >= 0)
        std::printf("%.1f s\n", under);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::string(argv[1]) == "--raw-send")
        return rawSender(argv[2], std::atol(argv[3]), argv[4]);
    if (argc == 5 && std::string(argv[1]) == "--plain-send")
        return plainSender(argv[2], std::atol(argv[3]), argv[4]);
    const long items = argc > 1 ? std::max(1L, std::atol(argv[1])) : 50000;
    const int pairs = argc > 2 ? std::atoi(argv[2]) : kv::bench::kMinimumPairs;
    const long burstItems = argc > 3 ? std::max(1L, std::atol(argv[3])) : 250000;

    kv::testing::TempMachineRoot root;
    for (const char* name : {"QVXDiagnostics.so", "ObDiagMux.so", "TestAdaptor.so"}) {
        kv::dynlib::Library library;
        if (!library.load(binFolder() / name))
            fail(std::string("cannot load ") + name);
        auto reg = library.symbol<HRESULT (*)()>("DllRegisterServer");
        if (!reg || FAILED(reg()))
            fail(std::string("cannot register ") + name);
    }
    kv::registry::Key key, adaptor;
    kv::registry::Key::create(kv::registry::Hive::LocalMachine, kv::diagnostics::kDiagnosticsKey, key);
    const std::string endpoint = "unix:" + (root.path() / "mux.sock").string();
    key.setString("InterprocessTransport", endpoint + ";" + endpoint);
    // Room for every item of a run, so that none is dropped and each one counted is
    // delivered; the byte limit stays at its default.
    key.setDword(kv::diagnostics::kDestinationQueueLimit.name,
                 static_cast<std::uint32_t>(kClients * std::max(items, burstItems) + 1024));
    // The test adaptor without settings does nothing with the items it gets.
    key.createSubKey("Adaptors\\NoOp", adaptor);
    adaptor.setString("CLSID", kv::com::toRegistryForm(CLSID_TestAdaptorA));
    if (kv::service::createService("Wardhost", binFolder() / "Wardhost") != 0)
        fail("cannot create the Wardhost service");
    for (pid_t p : startClients(1, 1))  // starts the service host
        waitOk(p);

    // One item as diag_client builds it, to size the raw messages alike.
    auto manager = kv::com::make<kv::diagnostics::CQVXDiagnosticLogMgr>();
    ComPtr<IQVXDiagnosticLog> log;
    ComPtr<IQVXDiagnosticLogEx> logEx;
    if (FAILED(manager->CreateQVXDiagnosticLog(nullptr, nullptr, log.put())) || FAILED(log.as(logEx)))
        fail("cannot create a log");
    ComPtr<IQVXDiagnosticLogItemEx> item;
    logEx->BuildItemEx(nullptr, nullptr, QVXDiagSeverity_Info, QVXDiagAudience_Eng, 0,
                       kv::com::Variant(std::u16string_view(u"c0-12345")), nullptr, nullptr, nullptr, item.put());
    auto* impl = kv::diagnostics::ItemImplementation(item.get());
    impl->FillDefaultTime();
    impl->FillDefaultUserName();
    std::vector<std::uint8_t> body;
    impl->SaveBytes(body);
    const std::string bodyFile = writeFile(root.path() / "body.bin", body);
    const std::string frameFile = writeFile(root.path() / "frame.bin", transportFrame(root.path(), itemMessage(body)));
    const auto load = readFile("/proc/loadavg");
    std::printf("item body %zu bytes; %d clients x %ld items; /proc/loadavg: %s", body.size(), kClients, items,
                std::string(load.begin(), load.end()).c_str());

    const double units = static_cast<double>(kClients) * static_cast<double>(items);
    const auto transport = kv::bench::interleave(
        pairs, [&] { plainUnixSocket(root.path(), items, frameFile); },
        [&] { rawTransport(root.path(), items, bodyFile); });
    transport.print("plain Unix socket", "raw transport", units, "item");
    std::printf("  = raw transport's rate relative to the plain socket's (goal > 0.5)\n");

    const auto mux = kv::bench::interleave(
        pairs, [&] { rawTransport(root.path(), items, bodyFile); }, [&] { return throughMux(items); });
    mux.print("raw transport", "multiplexor", units, "item");
    std::printf("  of the multiplexor's CPU, the service host's: %.2f us/item (median)\n",
                kv::bench::median(hostCpu) * 1e6 / units);
    std::printf("  = multiplexor's rate relative to the raw transport's (goal > 0.7)\n");

    roundTrips(root.path(), logEx.get(), item.get(), body, 2000);
    burst(burstItems);
    kv::service::stopService("Wardhost");
    return 0;
}
