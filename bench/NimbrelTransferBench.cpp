// A 64 KiB operating-system image through the Nimbrel driver and the DF1 library to a
// Mintrel controller behind df1peer, which paces both directions of its pseudo-terminal at
// 19200 baud. Each run (update, 271 blocks, reset with its wait set to 0) is set against
// the physical limit: the time the line needs for every frame and link response of the
// run at 10 bits per byte. Prints the median ratio; goal under 1.25.
#include "drivers/nimbrel/NimbrelDriver.h"
#include "platform/registry/Registry.h"
#include "platform/serial/ComPort.h"
#include "platform/testing/TempMachineRoot.h"
#include "simulators/df1peer/Df1Peer.h"
#include "simulators/df1peer/Mintrel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace {

using namespace std::chrono_literals;
using kv::nimbrel::CNimbrel;

// With ten bits for each byte (start bit, eight data bits, stop bit), this rate carries 1,920
// bytes a second.
constexpr std::uint32_t kBaud = 19200;
constexpr std::size_t kImageSize = 64 * 1024;

// Answers yes to whatever is asked, so a run never waits for a person.
std::uint32_t yes(intptr_t, const char*, const char*, std::uint32_t, std::uint32_t) { return NVS_IDYES; }
std::uint32_t ignoreEvent(intptr_t, std::uint32_t, std::uint32_t, const char*) { return 0; }

// Seconds the line needs for what the transcript holds from entry `from` on.
double lineSeconds(const kv::sim::Df1Peer& peer, std::size_t from)
{
    // `auto` makes a copy, so the loop works on a fixed snapshot of the transcript.
    const auto transcript = peer.transcript();
    std::size_t bytes = 0;
    for (std::size_t i = from; i < transcript.size(); ++i) {
        // A frame's body is encoded again through the peer, so the framing bytes around it count
        // too. Duplicates took up the line like first sendings and count in full. The three link
        // responses are two bytes each, and entries of other kinds add nothing.
        const auto& e = transcript[i];
        if (e.kind == "frame" || e.kind == "duplicate")
            bytes += peer.frame(e.body).size();
        else if (e.kind == "ack" || e.kind == "nak" || e.kind == "enq")
            bytes += 2;
    }
    // 19,200 bytes, for example, give 10 seconds. Bytes are summed without regard to direction, as
    // if nothing on the line overlapped.
    return static_cast<double>(bytes) * 10.0 / kBaud;
}

void BM_NimbrelTransfer64K(benchmark::State& state)
{
    kv::testing::TempMachineRoot root;
    // Declared before the peer, which gets its address, so the controller is destroyed after the
    // peer.
    kv::sim::Mintrel controller;
    kv::sim::Df1Peer peer({true, kBaud});
    peer.attach(&controller);
    if (!peer.start()) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    kv::registry::Key key;
    kv::registry::Key::create(kv::registry::Hive::LocalMachine, kv::serial::kPortMapKey, key);
    key.setString("COM2", peer.slavePath());
    const auto script = std::filesystem::temp_directory_path() / "bench.nvs";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before Program is given its path.
    std::ofstream(script) << "HeaderTransferDelay=10\n";

    CNimbrel driver;
    driver.SetWaits({0ms, 0ms, 1000, 1000});
    if (driver.Initialize(yes, 0, ignoreEvent, 0) != 0) {
        state.SkipWithError("driver not initialised");
        return;
    }
    // The handle holds a pointer into this string, which must stay alive and unchanged while the
    // driver uses the handle.
    std::string route = "2 1";
    HandleTypeStruct2 handle{};
    handle.hType = 1;
    handle.pad1.pszRoute = route.data();
    std::vector<std::uint8_t> image(kImageSize);
    // Seven is odd, so the bytes run through all 256 values before repeating (0, 7, 14, ... and 3
    // at index 37). A block stored at the wrong offset therefore shows up in the comparison,
    // unless the shift is a multiple of 256.
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 7);

    std::vector<double> ratios;
    for (auto _ : state) {
        // Marks where this run's entries begin, so that traffic of earlier iterations stays out of
        // its line time.
        const std::size_t from = peer.transcript().size();
        const auto start = std::chrono::steady_clock::now();
        std::uint16_t chunk = 0;
        bool ok = driver.Program(nullptr, 0, script.c_str()) == 0 &&
                  driver.Update(&handle, 1, static_cast<std::uint32_t>(image.size()), 0, 30, &chunk) == 0;
        // Update supplies the block size, and the last block carries what is left. With blocks of
        // 242 bytes, the 271st starts at 65,340 and holds 196. The first failure ends the loop and
        // also skips the reset.
        for (std::size_t at = 0; ok && at < image.size(); at += chunk)
            ok = driver.Transfer(static_cast<std::uint32_t>(at), image.data() + at,
                                 static_cast<std::uint32_t>(std::min<std::size_t>(chunk, image.size() - at))) == 0;
        ok = ok && driver.Reset() == 0;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Checked after the clock has stopped. A run counts only if the controller holds exactly
        // the image that was sent.
        if (!ok || controller.segment("$OP SYS") != image) {
            state.SkipWithError("update failed");
            break;
        }
        state.SetIterationTime(seconds);
        ratios.push_back(seconds / lineSeconds(peer, from));
    }
    driver.Uninitialize();
    if (!ratios.empty()) {
        std::sort(ratios.begin(), ratios.end());
        // The middle of the three sorted values. When the first run fails there is no ratio and
        // the counter stays unset, which RatioReporter relies on to print nothing.
        state.counters["ratio"] = ratios[ratios.size() / 2];
    }
}

// Manual time makes the library report the seconds given to SetIterationTime, which leave out the
// image comparison and the transcript count.
BENCHMARK(BM_NimbrelTransfer64K)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            auto ratio = run.counters.find("ratio");
            if (ratio != run.counters.end())
                std::printf("%s: median time / line limit at 19200 baud = %.3f (goal under 1.25)\n",
                            run.benchmark_name().c_str(), ratio->second.value);
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
