// What the whole stack costs on top of the wire: a console update of one image through the
// program Kelvane (control, MT_TK_ZMT, DTL32) to cipsim on loopback with no device delay,
// against a raw EtherNet/IP client that sends the same update request and the same blocks.
// Between the two, the driver's own entry points (NVS_Update_MT, NVS_Transfer_MT per block,
// through DTL32) called directly, to show where the time goes. All times are wall-clock,
// best of the repetitions. A Kelvane run also costs what no image size changes (starting the
// program, loading, identifying twice, the control's delay before it reports the end), so a
// one-block run is timed too and the difference gives Kelvane's cost per block.
// Prints the times and the ratios to the raw loop.
// Usage: zmt_update_bench [image KiB] [chunk] [repetitions]
#include "drivers/common/NvsDriver.h"
#include "platform/fs/Fs.h"
#include "platform/testing/TempMachineRoot.h"
#include "simulators/cipsim/Adapter.h"
#include "simulators/cipsim/RawClient.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
constexpr double kGoal = 1.20;

[[noreturn]] void fail(const std::string& why)
{
    std::fprintf(stderr, "zmt_update_bench: %s\n", why.c_str());
    std::exit(1);
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void putU32(Bytes& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The update request and one transfer per block, each answered before the next is sent.
double rawUpdate(std::uint16_t port, const Bytes& image, std::size_t chunk)
{
    const std::uint8_t route[] = {1, 0};
    const auto start = Clock::now();
    kv::cipsim::RawClient client(port);
    Bytes sizes;
    putU32(sizes, static_cast<std::uint32_t>(image.size()));
    putU32(sizes, 0);
    auto ok = [](const std::optional<Bytes>& reply) { return reply && reply->size() >= 4 && (*reply)[2] == 0; };
    if (!ok(client.send(route, kv::cipsim::makeRequest(0x4B, 0xA1, 1, std::nullopt, sizes))))
        fail("raw update request refused");
    std::uint32_t field = 1;
    for (std::size_t at = 0; at < image.size(); at += chunk, ++field) {
        Bytes data;
        putU32(data, field);
        data.insert(data.end(), image.begin() + static_cast<long>(at),
                    image.begin() + static_cast<long>(std::min(image.size(), at + chunk)));
        if (!ok(client.send(route, kv::cipsim::makeRequest(0x4D, 0xA1, 1, std::nullopt, data))))
            fail("raw transfer " + std::to_string(field) + " refused");
    }
    return secondsSince(start);
}

// The driver's entry points as the control calls them, with callbacks that do nothing.
class DriverLoop {
public:
    explicit DriverLoop(const std::filesystem::path& script)
        : script_(script), library_(::dlopen((kv::testing::buildBinFolder() / "MT_TK_ZMT.so").c_str(), RTLD_NOW))
    {
        if (!library_)
            fail(std::string("cannot load MT_TK_ZMT: ") + ::dlerror());
        initialize_ = bind<NVS_Initialize3_MT_fn>("NVS_Initialize3_MT");
        uninitialize_ = bind<NVS_Uninitialize_MT_fn>("NVS_Uninitialize_MT");
        program_ = bind<NVS_Program_MT_fn>("NVS_Program_MT");
        update_ = bind<NVS_Update_MT_fn>("NVS_Update_MT");
        transfer_ = bind<NVS_Transfer_MT_fn>("NVS_Transfer_MT");
        std::uint32_t mask = 0, reserved = 0;
        if (initialize_(&box, 0, &event, 0, &mask, 0, &reserved, nullptr, 10000, 1033, &block_) != 0)
            fail("NVS_Initialize3_MT failed");
    }
    ~DriverLoop()
    {
        uninitialize_(&block_);
        ::dlclose(library_);
    }

    double update(const Bytes& image)
    {
        std::string route = "Conduvo API!SIM-1 1 0";
        HandleTypeStruct2 handle{};
        handle.hType = 1;
        handle.pad1.pszRoute = route.data();
        handle.pad9 = 1;  // the first NVS instance, as identifying the device gives it
        const auto size = static_cast<std::uint32_t>(image.size());
        const auto start = Clock::now();
        std::uint16_t chunk = 0;
        if (program_(&progress, 0, size, script_.c_str(), block_) != 0 ||
            update_(&handle, 1, 1, 1, "bench.bin", size, 0, 30, &chunk, block_) != 0 || chunk == 0)
            fail("the driver refused the update");
        for (std::uint32_t at = 0; at < size; at += chunk)
            if (transfer_(&handle, 1, at, image.data() + at, std::min<std::uint32_t>(chunk, size - at), block_) != 0)
                fail("the driver failed a transfer");
        return secondsSince(start);
    }

private:
    template <class F>
    F* bind(const char* name)
    {
        auto* f = reinterpret_cast<F*>(::dlsym(library_, name));
        if (!f)
            fail(std::string("MT_TK_ZMT lacks ") + name);
        return f;
    }
    static std::uint32_t box(intptr_t, const char*, const char*, std::uint32_t, std::uint32_t) { return NVS_IDOK; }
    static std::uint32_t event(intptr_t, std::uint32_t, std::uint32_t, const char*) { return 0; }
    static std::uint32_t progress(intptr_t, std::uint32_t, const char*) { return 0; }

    std::string script_;
    void* library_;
    NVS_Initialize3_MT_fn* initialize_ = nullptr;
    NVS_Uninitialize_MT_fn* uninitialize_ = nullptr;
    NVS_Program_MT_fn* program_ = nullptr;
    NVS_Update_MT_fn* update_ = nullptr;
    NVS_Transfer_MT_fn* transfer_ = nullptr;
    INSTANCE_DATA_STRUCT* block_ = nullptr;
};

double kelvaneUpdate()
{
    const std::string program = (kv::testing::buildBinFolder() / "Kelvane").string();
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(program.c_str(), program.c_str(), "-C", "ZMT-1", "-P", "SIM-1 1 0", "-R", "1.1", "-S", nullptr);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double took = secondsSince(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("Kelvane failed, see its log in the machine root");
    return took;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::size_t kib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4096;
    const std::uint16_t chunk = static_cast<std::uint16_t>(argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 65535) : 256);
    const int repetitions = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;

    kv::testing::TempMachineRoot root;
    kv::cipsim::Adapter adapter;
    auto& device = adapter.addDevice({.route = {1, 0}, .flash = {.chunkSize = chunk}});
    adapter.start();
    const std::string setup = std::string(KV_SOURCE_DIR) + "/scripts/kvsetup.sh " +
                              kv::testing::buildBinFolder().string() + " " + std::to_string(adapter.port()) +
                              " >/dev/null";
    if (std::system(setup.c_str()) != 0)
        fail("kvsetup.sh failed");

    // A script for the revision the device already runs, without reset: the run is the
    // update request and the blocks.
    const auto folder =
        kv::fs::knownFolder(kv::fs::KnownFolder::ProgramFiles) / "Kelvane Pellora" / "Kelvane" / "0001" / "000C" / "0001";
    auto install = [&folder](const Bytes& data) {
        std::ofstream(folder / "bench.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        std::ofstream(folder / "bench.nvs")
            << "[Device]\nDescription=Benchmark\nNewRevision=1.1\nDisableSubminor=1\nNumberIdentities=1\n"
               "Identity1=1,12,1,1,1,ZMT-1\nConnectionType=CONNECTED\nNumberUpdates=1\n[Update1]\nNVSInstance=1\n"
               "MajorRevision=1\nMinorRevision=1\nMaxTimeoutSeconds=30\nStartingLocation=0\nFileSize="
            << data.size() << "\nDataFileName=bench.bin\nUpdateReset=0\nAutoResetOnError=0\n";
    };
    Bytes image(kib * 1024);
    std::mt19937 random(7);
    std::generate(image.begin(), image.end(), [&] { return static_cast<std::uint8_t>(random()); });
    const Bytes oneBlock(image.begin(), image.begin() + std::min<std::size_t>(chunk, image.size()));

    auto best = [repetitions](auto&& run) {
        double t = 1e9;
        for (int i = 0; i < repetitions; ++i)
            t = std::min(t, run());
        return t;
    };
    auto checked = [&](const Bytes& expected, const char* who) {
        if (device.flash().image(1) != expected)
            fail(std::string("the device does not hold the image after ") + who);
    };
    install(image);
    const double raw = best([&] { return rawUpdate(adapter.port(), image, chunk); });
    checked(image, "the raw loop");
    double driver = 0;
    {
        DriverLoop loop(folder / "bench.nvs");
        driver = best([&] { return loop.update(image); });
        checked(image, "the driver's update");
    }
    const double whole = best(kelvaneUpdate);
    checked(image, "Kelvane's update");
    // What a run costs whatever the image: program start, loading, identifying twice and
    // the control's fixed delay before it reports the end.
    install(oneBlock);
    const double fixed = best(kelvaneUpdate);
    checked(oneBlock, "Kelvane's one-block update");

    const auto blocks = static_cast<double>((image.size() + chunk - 1) / chunk);
    const double perBlock = (whole - fixed) / (blocks - 1);
    std::printf("image %zu KiB in %.0f blocks of %u bytes, best of %d\n", kib, blocks, chunk, repetitions);
    std::printf("raw request loop:           %7.3f s %7.1f us/block\n", raw, raw * 1e6 / blocks);
    std::printf("driver entry points:        %7.3f s %7.1f us/block\n", driver, driver * 1e6 / blocks);
    std::printf("Kelvane console update:     %7.3f s\n", whole);
    std::printf("  of it a one-block run:    %7.3f s\n", fixed);
    std::printf("  per further block:                  %7.1f us/block\n", perBlock * 1e6);
    std::printf("ratio Kelvane/raw:          %.2f whole run, %.2f per block (goal below %.2f)\n", whole / raw,
                perBlock * blocks / raw, kGoal);
    std::printf("ratio driver/raw:           %.2f\n", driver / raw);
    return 0;
}
