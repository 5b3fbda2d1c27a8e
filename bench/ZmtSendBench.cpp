// Round trips per second of CZMT::Send through the DTL stand-in to cipsim on loopback,
// against a minimal EtherNet/IP client sending the same routed requests over one socket.
// Prints both rates and their ratio.  Usage: zmt_send_bench [round trips]
#include "drivers/zmt/DtlLibrary.h"
#include "drivers/zmt/ZMT.h"
#include "platform/registry/Registry.h"
#include "platform/testing/TempMachineRoot.h"
#include "simulators/cipsim/Adapter.h"
#include "simulators/cipsim/RawClient.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

template <class F>
double perSecond(int count, F&& roundTrip)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i)
        if (!roundTrip()) {
            std::fprintf(stderr, "round trip %d failed\n", i);
            std::exit(1);
        }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return count / took.count();
}

}  // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;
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
    const double rawRate = perSecond(count, [&] { return raw.send(route, request).has_value(); });

    kv::dynlib::Library library;
    if (!library.loadByName(kv::testing::buildBinFolder(), "DTL32.DLL") || kv::zmt::bindDtl(library)) {
        std::fprintf(stderr, "cannot bind DTL32: %s\n", library.error().c_str());
        return 1;
    }
    const auto& dtl = kv::zmt::dtl();
    dtl.INIT_QSI_EX(0, 0, 0);
    dtl.DRIVER_OPEN(0, "SIM-1", 5000);
    double zmtRate = 0;
    {
        CZMT zmt;
        zmt.SetTarget("Conduvo API!SIM-1 1 0");
        CPath path;
        path.AddClass(1);
        path.AddInstance(1);
        path.AddAttribute(6);
        std::uint8_t reply[8];
        zmtRate = perSecond(count, [&] {
            std::uint32_t length = sizeof reply;
            return zmt.Send(0x0E, path, nullptr, 0, reply, &length, 5000) == kv::zmt::kZmtSuccess;
        });
    }
    dtl.DRIVER_CLOSE(0, 5000);
    dtl.UNINIT(0);

    std::printf("raw EtherNet/IP client: %.0f round trips/s\n", rawRate);
    std::printf("CZMT::Send via DTL32:   %.0f round trips/s\n", zmtRate);
    std::printf("ratio CZMT/raw:         %.2f\n", zmtRate / rawRate);
    return 0;
}
