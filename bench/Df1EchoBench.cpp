// PCCC echo transactions with 240-byte payloads through the DF1 library, against a peer
// that paces both directions of its pseudo-terminal at 19200 baud. Reported as the share
// of the line's capacity (1920 bytes per second at 8N1) that the frames and link
// responses of the transactions fill.
#include "common/dtl/Dtl.h"
#include "platform/registry/Registry.h"
#include "platform/serial/ComPort.h"
#include "platform/testing/TempMachineRoot.h"
#include "simulators/df1peer/Df1Peer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr std::uint32_t kBaud = 19200;
constexpr double kLineBytesPerSecond = kBaud / 10.0;
constexpr std::size_t kPayload = 240;

// Bytes a frame occupies on the line: DLE STX, 6 header bytes, the data (no byte of it
// is a DLE here), DLE ETX and the CRC.
constexpr std::size_t frameBytes(std::size_t data) { return 2 + 6 + data + 2 + 2; }

void BM_Df1Echo240(benchmark::State& state)
{
    kv::testing::TempMachineRoot root;
    kv::sim::Df1Peer peer({true, kBaud});
    if (!peer.start()) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    kv::registry::Key key;
    kv::registry::Key::create(kv::registry::Hive::LocalMachine, kv::serial::kPortMapKey, key);
    key.setString("COM1", peer.slavePath());
    DTL_INIT(0);
    DTL_C_CONNECT(0, nullptr, nullptr);

    DTSA_SERIAL address{};
    address.atype = DTL_DTSA_SERIAL;
    address.port = 1;
    address.station = 1;
    DTSA_TYPE dtsa;
    std::memcpy(&dtsa, &address, sizeof dtsa);
    std::vector<std::uint8_t> request(1 + kPayload, 0x55);
    request[0] = 0x00;  // echo
    std::uint8_t reply[256];
    std::uint32_t length = 0;
    std::int32_t status = 0;
    auto echo = [&] {
        return DTL_PCCC_MSG_W(&dtsa, 0x06, request.data(), static_cast<std::uint32_t>(request.size()), reply,
                              &length, &status, 5000);
    };
    if (echo() != 0) {  // opens the session
        state.SkipWithError("echo failed");
        return;
    }
    std::size_t transactions = 0;
    for (auto _ : state) {
        if (echo() != 0 || length != kPayload) {
            state.SkipWithError("echo failed");
            break;
        }
        ++transactions;
    }
    DTL_DISCONNECT(0);
    DTL_UNINIT(0);

    // Command and reply frames plus the ACK that answers each.
    const double bytesPerTransaction = frameBytes(1 + kPayload) + frameBytes(kPayload) + 2 + 2;
    state.counters["transactions/s"] = benchmark::Counter(static_cast<double>(transactions), benchmark::Counter::kIsRate);
    state.counters["line_bytes/s"] =
        benchmark::Counter(bytesPerTransaction * static_cast<double>(transactions), benchmark::Counter::kIsRate);
    state.counters["limit_bytes/s"] = kLineBytesPerSecond;
}

BENCHMARK(BM_Df1Echo240)->Iterations(30)->UseRealTime()->Unit(benchmark::kMillisecond);

// Prints the share of the line's limit after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            auto used = run.counters.find("line_bytes/s");
            if (used != run.counters.end())
                std::printf("%s: %.0f of %.0f bytes/s = %.1f %% of the 19200 baud line (goal 85 %%)\n",
                            run.benchmark_name().c_str(), used->second.value, kLineBytesPerSecond,
                            100.0 * used->second.value / kLineBytesPerSecond);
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
