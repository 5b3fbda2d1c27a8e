// What the whole stack costs on top of the wire: a console update of one image through the
// program Kelvane (control, MT_TK_ZMT, DTL32) to cipsim on loopback with no device delay,
// against a raw EtherNet/IP client that sends the same update request and the same blocks.
// Between the two, the driver's own entry points (NVS_Update_MT, NVS_Transfer_MT per block,
// through DTL32) called directly, to show where the time goes. Each path runs in turns with
// the raw loop; the ratios are medians of those pairs, and the CPU times (of this process,
// which holds the simulator, and of Kelvane) are medians per block. A Kelvane run also
// costs what no image size changes (starting the program, loading, identifying twice, the
// control's delay before it reports the end), so one-block runs are timed too and their
// median taken off gives Kelvane's cost per block.
// Usage: zmt_update_bench [image KiB] [chunk] [pairs]
#include "bench/Interleave.h"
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

using Bytes = std::vector<std::uint8_t>;
constexpr double kGoal = 1.20;

[[noreturn]] void fail(const std::string& why)
{
    std::fprintf(stderr, "zmt_update_bench: %s\n", why.c_str());
    std::exit(1);
}

void putU32(Bytes& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The update request and one transfer per block, each answered before the next is sent.
void rawUpdate(std::uint16_t port, const Bytes& image, std::size_t chunk)
{
    const std::uint8_t route[] = {1, 0};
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

    void update(const Bytes& image)
    {
        std::string route = "Conduvo API!SIM-1 1 0";
        HandleTypeStruct2 handle{};
        handle.hType = 1;
        handle.pad1.pszRoute = route.data();
        handle.pad9 = 1;  // the first NVS instance, as identifying the device gives it
        const auto size = static_cast<std::uint32_t>(image.size());
        std::uint16_t chunk = 0;
        if (program_(&progress, 0, size, script_.c_str(), block_) != 0 ||
            update_(&handle, 1, 1, 1, "bench.bin", size, 0, 30, &chunk, block_) != 0 || chunk == 0)
            fail("the driver refused the update");
        for (std::uint32_t at = 0; at < size; at += chunk)
            if (transfer_(&handle, 1, at, image.data() + at, std::min<std::uint32_t>(chunk, size - at), block_) != 0)
                fail("the driver failed a transfer");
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

void kelvaneUpdate()
{
    const std::string program = (kv::testing::buildBinFolder() / "Kelvane").string();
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
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("Kelvane failed, see its log in the machine root");
}

}  // namespace

int main(int argc, char** argv)
{
    const std::size_t kib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4096;
    const std::uint16_t chunk = static_cast<std::uint16_t>(argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 65535) : 256);
    const int pairs = argc > 3 ? std::max(kv::bench::kMinimumPairs, std::atoi(argv[3])) : kv::bench::kMinimumPairs;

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

    auto checked = [&](const Bytes& expected, const char* who) {
        if (device.flash().image(1) != expected)
            fail(std::string("the device does not hold the image after ") + who);
    };
    const auto blocks = static_cast<double>((image.size() + chunk - 1) / chunk);
    auto raw = [&] { rawUpdate(adapter.port(), image, chunk); };
    install(image);
    kv::bench::Comparison driver;
    {
        DriverLoop loop(folder / "bench.nvs");
        driver = kv::bench::interleave(pairs, [&] { loop.update(image); }, raw);
        checked(image, "the driver's update");
    }
    const auto whole = kv::bench::interleave(pairs, kelvaneUpdate, raw);
    checked(image, "Kelvane's update");
    // What a run costs whatever the image: program start, loading, identifying twice and
    // the control's fixed delay before it reports the end.
    install(oneBlock);
    std::vector<double> fixedWall, fixedCpu;
    for (int i = 0; i < pairs; ++i) {
        const auto t = kv::bench::timed(kelvaneUpdate);
        fixedWall.push_back(t.wall);
        fixedCpu.push_back(t.cpu);
    }
    checked(oneBlock, "Kelvane's one-block update");
    const double fixed = kv::bench::median(fixedWall), fixedCpuTime = kv::bench::median(fixedCpu);

    std::printf("image %zu KiB in %.0f blocks of %u bytes, %d interleaved pairs per comparison\n\n", kib, blocks,
                chunk, pairs);
    driver.print("driver entry points", "raw request loop", blocks, "block");
    std::printf("\n");
    whole.print("Kelvane console update", "raw request loop", blocks, "block");
    std::printf("  a one-block Kelvane run: wall %.3f s, CPU %.3f s (medians)\n", fixed, fixedCpuTime);
    // Per block: each Kelvane run less the fixed cost, against its paired raw run.
    std::vector<double> perBlock, cpuPerBlock;
    for (std::size_t i = 0; i < whole.a.size(); ++i) {
        perBlock.push_back((whole.a[i].wall - fixed) / (blocks - 1) / (whole.b[i].wall / blocks));
        cpuPerBlock.push_back((whole.a[i].cpu - fixedCpuTime) / (blocks - 1) / (whole.b[i].cpu / blocks));
    }
    std::printf("per further block, Kelvane / raw: wall median %.3f (min %.3f, max %.3f), CPU median %.3f; "
                "goal wall below %.2f, CPU below 1.5\n",
                kv::bench::median(perBlock), *std::min_element(perBlock.begin(), perBlock.end()),
                *std::max_element(perBlock.begin(), perBlock.end()), kv::bench::median(cpuPerBlock), kGoal);
    return 0;
}
