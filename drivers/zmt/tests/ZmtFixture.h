// A simulated device behind cipsim, configured as communication driver "SIM-1" of the
// DTL stand-in, in a fresh machine root.
#pragma once

#include "platform/registry/Registry.h"
#include "platform/testing/TempMachineRoot.h"
#include "simulators/cipsim/Adapter.h"

#include <gtest/gtest.h>

namespace kv::zmt::testing {

// Needs a machine root in place, since the key goes under LocalMachine. ASSERT_EQ returns from
// this function only, so after a failed create the caller runs on with no address or port set.
inline void configureDriver(const char* name, std::uint16_t port)
{
    registry::Key key;
    ASSERT_EQ(registry::Key::create(registry::Hive::LocalMachine,
                                    std::string("Software\\Conduvo\\DTL32\\Drivers\\") + name, key),
              0);
    key.setString("Address", "127.0.0.1");
    key.setDword("Port", port);
}

class SimulatedNetwork {
public:
    // Device i gets route 1 i and serial 0x1000 + i, so the third one is at "1 2" with 0x1002.
    explicit SimulatedNetwork(int devices = 1)
    {
        for (int i = 0; i < devices; ++i) {
            cipsim::IdentityConfig id;
            id.serial = 0x1000u + static_cast<std::uint32_t>(i);
            devices_.push_back(&adapter_.addDevice({.route = {1, static_cast<std::uint8_t>(i)}, .identities = {id}}));
        }
    }
    void start(const std::filesystem::path& pcap = {})
    {
        if (!pcap.empty())
            adapter_.recordTo(pcap);
        // The port written to the registry is read from the running adapter, so the start comes
        // first.
        adapter_.start();
        configureDriver("SIM-1", adapter_.port());
    }
    cipsim::Adapter adapter_;
    std::vector<cipsim::Device*> devices_;
    kv::testing::TempMachineRoot root_;
};

}  // namespace kv::zmt::testing
