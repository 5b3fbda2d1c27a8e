// Log items through the multiplexor. Asynchronous items per second from 1 and 4 client
// processes (diag_client) through the service host to a no-op adaptor, against the same
// number of messages of the same size sent by as many processes over the raw transport
// to a server that only counts them; and the round trip of a synchronous item against a
// raw request and reply of the same size (p50 and p99).
// Both sides include starting their processes; enough items per client keep that small.
// Usage: diag_mux_bench [items per client] [synchronous round trips]
#include "Diagnostics/core/DiagnosticMessage.h"
#include "Diagnostics/core/DiagnosticsKey.h"
#include "Diagnostics/core/QVXDiagnosticLog.h"
#include "Diagnostics/core/QVXDiagnosticLogMgr.h"
#include "Diagnostics/mux/tests/TestAdaptor.h"
#include "platform/dynlib/Library.h"
#include "platform/service/ServiceControl.h"
#include "platform/testing/TempMachineRoot.h"
#include "platform/threads/Event.h"
#include "platform/transport/Channel.h"
#include "platform/transport/Server.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using kv::com::ComPtr;
using kv::transport::Channel;
using kv::transport::Message;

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

void waitOk(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("a client process failed");
}

Message itemMessage(std::size_t bodySize)
{
    Message m;
    kv::diagnostics::setIntProperty(m, kv::diagnostics::kMsgTypeProperty, 1);
    m.body().assign(bodySize, 0x5A);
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

// diag_mux_bench --raw-send ENDPOINT COUNT SIZE
int rawSender(const std::string& endpoint, long count, std::size_t size)
{
    std::shared_ptr<Channel> channel;
    if (FAILED(Channel::connect(endpoint, std::make_shared<CountingListener>(0), channel)))
        return 1;
    const Message m = itemMessage(size);
    for (long i = 0; i < count; ++i)
        if (FAILED(channel->send(m)))
            return 2;
    return 0;
}

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double throughMux(int clients, long items)
{
    const std::string program = (binFolder() / "diag_client").string();
    const auto start = Clock::now();
    std::vector<pid_t> pids;
    for (int c = 0; c < clients; ++c)
        pids.push_back(spawn({program, "c" + std::to_string(c), std::to_string(items), std::to_string(items)}));
    for (pid_t p : pids)
        waitOk(p);
    return seconds(Clock::now() - start);
}

double overRawTransport(const std::filesystem::path& root, int clients, long items, std::size_t size)
{
    auto listener = std::make_shared<CountingListener>(static_cast<std::uint64_t>(clients) * items);
    std::unique_ptr<kv::transport::Server> server;
    if (FAILED(kv::transport::Server::listen("unix:" + (root / "raw.sock").string(), listener, server)))
        fail("cannot listen for the raw run");
    const std::string self = (binFolder() / "diag_mux_bench").string();
    const auto start = Clock::now();
    std::vector<pid_t> pids;
    for (int c = 0; c < clients; ++c)
        pids.push_back(spawn({self, "--raw-send", server->endpoint(), std::to_string(items), std::to_string(size)}));
    if (!listener->done.wait(std::chrono::minutes(5)))
        fail("raw messages were lost");
    const double elapsed = seconds(Clock::now() - start);
    for (pid_t p : pids)
        waitOk(p);
    return elapsed;
}

struct Percentiles {
    double p50, p99;  // microseconds
};

Percentiles percentiles(std::vector<double> us)
{
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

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
    return percentiles(std::move(us));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::string(argv[1]) == "--raw-send")
        return rawSender(argv[2], std::atol(argv[3]), static_cast<std::size_t>(std::atol(argv[4])));
    const long items = argc > 1 ? std::max(1L, std::atol(argv[1])) : 100000;
    const long roundTrips = argc > 2 ? std::max(1L, std::atol(argv[2])) : 5000;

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
    // Room for every item of a run, so that none is dropped and each one counted is delivered.
    key.setDword(kv::diagnostics::kDestinationQueueLimit.name, static_cast<std::uint32_t>(4 * items + 1024));
    // The test adaptor without settings does nothing with the items it gets.
    key.createSubKey("Adaptors\\NoOp", adaptor);
    adaptor.setString("CLSID", kv::com::toRegistryForm(CLSID_TestAdaptorA));
    if (kv::service::createService("Wardhost", binFolder() / "Wardhost") != 0)
        fail("cannot create the Wardhost service");

    throughMux(1, 1);  // starts the service host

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
    std::printf("item body: %zu bytes; %ld items per client\n", body.size(), items);

    for (int clients : {1, 4}) {
        const double mux = throughMux(clients, items);
        const double raw = overRawTransport(root.path(), clients, items, body.size());
        const double total = static_cast<double>(clients) * items;
        std::printf("async, %d client%s: multiplexor %.0f items/s, raw transport %.0f messages/s, "
                    "multiplexor/raw rate %.3f\n",
                    clients, clients == 1 ? " " : "s", total / mux, total / raw, raw / mux);
    }

    const Percentiles sync = timeEach(roundTrips, [&] {
        if (FAILED(logEx->LogThisItemEx(item.get(), VARIANT_TRUE, 10000)))
            fail("a synchronous item failed");
    });
    auto listener = std::make_shared<CountingListener>(0);
    std::unique_ptr<kv::transport::Server> server;
    std::shared_ptr<Channel> channel;
    if (FAILED(kv::transport::Server::listen("unix:" + (root.path() / "rtt.sock").string(), listener, server)) ||
        FAILED(Channel::connect(server->endpoint(), listener, channel)))
        fail("cannot connect for the raw round trips");
    const Message request = itemMessage(body.size());
    const Percentiles raw = timeEach(roundTrips, [&] {
        Message reply;
        if (FAILED(channel->request(request, reply)))
            fail("a raw request failed");
    });
    std::printf("sync round trip (%ld): multiplexor p50 %.1f us p99 %.1f us; raw request p50 %.1f us p99 %.1f us; "
                "multiplexor/raw time p50 %.2f p99 %.2f\n",
                roundTrips, sync.p50, sync.p99, raw.p50, raw.p99, sync.p50 / raw.p50, sync.p99 / raw.p99);
    channel->close();
    kv::service::stopService("Wardhost");
    return 0;
}
