// One simulated device (route "Conduvo API!SIM-1 1 0") and an initialised instance block
// of the multi-instance entry points, which the test program carries itself.
#pragma once

#include "drivers/zmt/tests/ZmtFixture.h"
#include "drivers/zmt/tests/ZmtHost.h"

namespace kv::zmt::testing {

// Callbacks registered in the constructor are given host's context, and handle points into route,
// so both members must stay in place for as long as block is initialised.
struct Rig {
    explicit Rig(cipsim::DeviceConfig config, int latency = 500)
    {
        config.route = {1, 0};
        // The device joins the adapter before start(), and the driver configuration takes the port
        // read after it. NVS_Initialize3_MT comes last, once "SIM-1" is configured.
        device = &adapter.addDevice(std::move(config));
        adapter.start();
        configureDriver("SIM-1", adapter.port());
        std::uint32_t mask = 0, reserved = 0;
        EXPECT_EQ(NVS_Initialize3_MT(&Host::box, host.context(), &Host::event, host.context(), &mask, 0, &reserved,
                                     nullptr, latency, 1033, &block),
                  0u);
        handle.hType = 1;
        // This pointer goes into the route member's own buffer; changing route afterwards could
        // leave the handle dangling.
        handle.pad1.pszRoute = route.data();
    }
    // The destructor body runs before the members are destroyed, so host and adapter still exist
    // during the uninitialise call.
    ~Rig() { NVS_Uninitialize_MT(&block); }

    std::uint32_t program(const std::string& scriptText)
    {
        // The file name is fixed, so a second program() call in one test replaces the first
        // script.
        script = writeScript(root.path() / "update.nvs", scriptText);
        return NVS_Program_MT(&Host::step, host.context(), 0, script.c_str(), block);
    }
    std::uint32_t identify(InfoLists& lists)
    {
        return NVS_Identify_MT(&handle, lists.slotPointers.data(), &lists.slotCount, lists.linePointers.data(),
                               &lists.lineCount, &lists.validate, block);
    }
    // chunk is an output: the entry point stores there the block size that later transfer() calls
    // must keep to.
    std::uint32_t update(std::uint16_t nvsInstance, std::uint32_t size, std::uint16_t& chunk, std::uint8_t major = 2,
                         std::uint8_t minor = 0)
    {
        return NVS_Update_MT(&handle, nvsInstance, major, minor, "image.bin", size, 0, 5, &chunk, block);
    }
    std::uint32_t transfer(std::uint16_t nvsInstance, std::uint32_t field, const std::vector<std::uint8_t>& data)
    {
        return NVS_Transfer_MT(&handle, nvsInstance, field, data.data(), static_cast<std::uint32_t>(data.size()),
                               block);
    }
    std::vector<Host::Event> eventsWithCode(std::uint32_t code) const
    {
        std::vector<Host::Event> out;
        for (const auto& e : host.events)
            if (e.code == code)
                out.push_back(e);
        return out;
    }
    std::size_t requestsTo(std::uint8_t service) const
    {
        std::size_t n = 0;
        // The comparison adds 1 for a match and 0 otherwise.
        for (const auto& r : device->requests())
            n += r.service == service;
        return n;
    }

    kv::testing::TempMachineRoot root;
    cipsim::Adapter adapter;
    cipsim::Device* device = nullptr;
    Host host;
    INSTANCE_DATA_STRUCT* block = nullptr;
    std::string route = "Conduvo API!SIM-1 1 0";
    HandleTypeStruct2 handle{};
    std::filesystem::path script;
};

}  // namespace kv::zmt::testing
