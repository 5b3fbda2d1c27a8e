// Round trips of CZMT::Send through the DTL stand-in to cipsim on loopback, against a
// minimal EtherNet/IP client sending the same routed requests over one socket. Runs the
// two in turns and prints the median ratio of their rates with its range, and the wall
// and CPU time per round trip of each (both include the simulator's own CPU time).
// Usage: zmt_send_bench [round trips per run] [pairs]
#include "bench/Interleave.h"
#include "drivers/zmt/DtlLibrary.h"
#include "drivers/zmt/ZMT.h"
#include "platform/registry/Registry.h"
#include "platform/testing/TempMachineRoot.h"
#include "simulators/cipsim/Adapter.h"
#include "simulators/cipsim/RawClient.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr double kGoal = 0.9;

template <class F>
void roundTrips(int count, F&& roundTrip)
{
    for (int i = 0; i < count; ++i)
        if (!roundTrip()) {
            std::fprintf(stderr, "round trip %d failed\n", i);
            std::exit(1);
        }
}

}  // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;
    const int pairs = argc > 2 ? std::max(kv::bench::kMinimumPairs, std::atoi(argv[2])) : 7;
    kv::testing::TempMachineRoot root;
    kv::cipsim::Adapter adapter;
    adapter.addDevice({.route = {1, 0}});
    adapter.start();
    kv::registry::Key key;
    kv::registry::Key::create(kv::registry::Hive::LocalMachine, "Software\\Conduvo\\DTL32\\Drivers\\SIM-1", key);
    key.setString("Address", "127.0.0.1");
    key.setDword("Port", adapter.port());

    const std::uint8_t route[] = {1, 0};
    const auto request = kv::cipsim::makeRequest(0x0E, 1, 1, 6);
    kv::cipsim::RawClient raw(adapter.port());

    kv::dynlib::Library library;
    if (!library.loadByName(kv::testing::buildBinFolder(), "DTL32.DLL") || kv::zmt::bindDtl(library)) {
        std::fprintf(stderr, "cannot bind DTL32: %s\n", library.error().c_str());
        return 1;
    }
    const auto& dtl = kv::zmt::dtl();
    dtl.INIT_QSI_EX(0, 0, 0);
    dtl.DRIVER_OPEN(0, "SIM-1", 5000);
    kv::bench::Comparison c;
    {
        CZMT zmt;
        zmt.SetTarget("Conduvo API!SIM-1 1 0");
        CPath path;
        path.AddClass(1);
        path.AddInstance(1);
        path.AddAttribute(6);
        std::uint8_t reply[8];
        auto viaZmt = [&] {
            roundTrips(count, [&] {
                std::uint32_t length = sizeof reply;
                return zmt.Send(0x0E, path, nullptr, 0, reply, &length, 5000) == kv::zmt::kZmtSuccess;
            });
        };
        auto viaRaw = [&] { roundTrips(count, [&] { return raw.send(route, request).has_value(); }); };
        viaZmt();  // warm-up: connections, first-call costs
        viaRaw();
        c = kv::bench::interleave(pairs, viaZmt, viaRaw);
    }
    dtl.DRIVER_CLOSE(0, 5000);
    dtl.UNINIT(0);

    std::printf("%d round trips per run; goals: time CZMT/raw below %.2f (rate above %.1f of raw), CPU below 1.3\n",
                count, 1 / kGoal, kGoal);
    c.print("CZMT::Send via DTL32", "raw client", count, "round trip");
    return 0;
}
