/*
 * Loads the built driver module and calls its exported entry points as a host program would, with
 * two callbacks that record what the driver reports. The binding test runs a copy of the driver in
 * a folder where the DTL32 library is absent or incomplete. The other tests use a simulated
 * network of five devices, which has to be started before an instance is initialised, because
 * starting it writes the settings of driver SIM-1. The connections that were opened are then read
 * back from the simulated adapter's history.
 */
#include "drivers/common/NvsDriver.h"
#include "drivers/zmt/tests/ZmtFixture.h"

#include "platform/dynlib/Library.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace kv::zmt {
namespace {

// What the driver told its host.
struct Host {
    std::mutex mutex;
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::string>> events;  // code, status, text
    std::vector<std::tuple<std::string, std::string, std::uint32_t, std::uint32_t>> boxes;

    // Static, so that it fits the plain function pointer the driver takes; the Host comes back
    // through the context value that init handed over. Answering OK at once keeps a test from
    // waiting on a person.
    static uint32_t box(intptr_t ctx, const char* text, const char* caption, uint32_t style, uint32_t help)
    {
        auto& h = *reinterpret_cast<Host*>(ctx);
        std::lock_guard lock(h.mutex);
        h.boxes.emplace_back(text, caption, style, help);
        return NVS_IDOK;
    }
    static uint32_t event(intptr_t ctx, uint32_t code, uint32_t status, const char* text)
    {
        auto& h = *reinterpret_cast<Host*>(ctx);
        std::lock_guard lock(h.mutex);
        h.events.emplace_back(code, status, text);
        return 0;
    }
};

// The entry points are looked up in `library`, so they are called only while this object lives.
// One Driver can serve several instances, as the block passed to a call tells them apart.
struct Driver {
    dynlib::Library library;
    NVS_Initialize3_MT_fn* initialize = nullptr;
    NVS_Uninitialize_MT_fn* uninitialize = nullptr;
    NVS_Connect_MT_fn* connect = nullptr;
    NVS_Disconnect_MT_fn* disconnect = nullptr;
    NVS_Validate_fn* validate = nullptr;

    explicit Driver(const std::filesystem::path& folder)
    {
        EXPECT_TRUE(library.loadByName(folder, "MT_TK_ZMT.DLL")) << library.error();
        initialize = library.symbol<NVS_Initialize3_MT_fn*>("NVS_Initialize3_MT");
        uninitialize = library.symbol<NVS_Uninitialize_MT_fn*>("NVS_Uninitialize_MT");
        connect = library.symbol<NVS_Connect_MT_fn*>("NVS_Connect_MT");
        disconnect = library.symbol<NVS_Disconnect_MT_fn*>("NVS_Disconnect_MT");
        validate = library.symbol<NVS_Validate_fn*>("NVS_Validate");
    }
    // Gives the same Host to both callbacks. A null `*block` asks for a new instance, and a
    // non-null one is used again. Language 1033 is US English, which is why the tests expect
    // English texts.
    std::uint32_t init(Host& host, INSTANCE_DATA_STRUCT** block, std::uint32_t* mask, int latency = 1000)
    {
        std::uint32_t reserved = 7;
        return initialize(&Host::box, reinterpret_cast<intptr_t>(&host), &Host::event,
                          reinterpret_cast<intptr_t>(&host), mask, 0, &reserved, nullptr, latency, 1033, block);
    }
};

// copy_file throws when the target exists, so a caller needs a folder not used before. Without the
// partial library the folder holds the driver alone.
std::filesystem::path copyDriver(const std::filesystem::path& to, bool withPartialLibrary)
{
    const auto bin = kv::testing::buildBinFolder();
    std::filesystem::create_directories(to);
    std::filesystem::copy_file(bin / "MT_TK_ZMT.so", to / "MT_TK_ZMT.so");
    if (withPartialLibrary)
        std::filesystem::copy_file(bin / "partial_dtl32" / "DTL32.so", to / "DTL32.so");
    return to;
}

TEST(ZmtInitialisationTest, BindingFailures)
{
    struct Row {
        const char* what;
        bool partial;
        std::string detailStart;
    };
    const Row rows[] = {
        {"no library", false, "Error #10000: Could not load Conduvo library file.\r\n  File: DTL32.DLL\r\n  System Error: "},
        {"missing symbol", true,
         "Error #10001: Could not locate Conduvo library service routine.\r\n  Service: DTL_UNINIT"},
    };
    kv::testing::TempMachineRoot root;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Driver driver(copyDriver(root.path() / row.what, row.partial));
        Host host;
        INSTANCE_DATA_STRUCT* block = nullptr;
        std::uint32_t mask = 0;
        EXPECT_EQ(driver.init(host, &block, &mask), 3u);
        // The mask is filled in although initialisation fails: 2116 is 2048 + 64 + 4.
        EXPECT_EQ(mask, 2116u);
        ASSERT_EQ(host.events.size(), 1u);
        EXPECT_EQ(std::get<0>(host.events[0]), 1u);
        EXPECT_EQ(std::get<1>(host.events[0]), 2u);
        // rfind with position 0 can match only at the very start, so this is a prefix test; in the
        // first row a system error text follows the prefix.
        EXPECT_EQ(std::get<2>(host.events[0]).rfind(row.detailStart, 0), 0u) << std::get<2>(host.events[0]);
        ASSERT_EQ(host.boxes.size(), 1u);
        EXPECT_EQ(host.boxes[0], std::make_tuple(std::string("Failed to initialize protocol driver.\r\nUnable to load "
                                                             "Conduvo library file."),
                                                 std::string("TK_ZMT.DLL"), 0x4010u, 4u));
        EXPECT_EQ(driver.uninitialize(&block), 0u);
        EXPECT_EQ(block, nullptr);
    }
}

// Members are destroyed in reverse order, so the driver goes before the network whose settings and
// devices it uses.
class ZmtDriverTest : public ::testing::Test {
protected:
    void SetUp() override { network_.start(); }
    testing::SimulatedNetwork network_{5};
    Driver driver_{kv::testing::buildBinFolder()};
};

TEST_F(ZmtDriverTest, SecondInstanceAcceptsDriverAlreadyOpen)
{
    Host host;
    INSTANCE_DATA_STRUCT* a = nullptr;
    INSTANCE_DATA_STRUCT* b = nullptr;
    std::uint32_t mask = 0;
    EXPECT_EQ(driver_.init(host, &a, &mask), 0u);
    EXPECT_EQ(driver_.init(host, &b, &mask), 0u) << "the library answers 157 to the second open";
    INSTANCE_DATA_STRUCT* again = a;
    EXPECT_EQ(driver_.init(host, &again, &mask, 2000), 0u);
    EXPECT_EQ(again, a) << "a block is reused";
    EXPECT_TRUE(host.events.empty());
    EXPECT_EQ(driver_.validate(), 2u);
    driver_.uninitialize(&a);
    driver_.uninitialize(&b);
}

TEST_F(ZmtDriverTest, ConnectOpensOneConnectionWithTheFixedParameters)
{
    Host host;
    INSTANCE_DATA_STRUCT* block = nullptr;
    std::uint32_t mask = 0;
    ASSERT_EQ(driver_.init(host, &block, &mask), 0u);
    ASSERT_EQ(driver_.connect("Conduvo API!SIM-1 1 0", 5, block), 0u);
    // A block that already has its connection answers 7 and opens nothing more; the history below
    // holds one entry.
    EXPECT_EQ(driver_.connect("Conduvo API!SIM-1 1 0", 5, block), 7u);

    const auto opened = network_.adapter_.connectionManager().history();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].device, network_.devices_[0]);
    // The low nine bits of the parameter word carry the connection size; the bits above them hold
    // its type and priority.
    EXPECT_EQ(opened[0].otParameters & 0x1FF, 490);
    EXPECT_EQ(opened[0].toParameters & 0x1FF, 490);
    EXPECT_EQ(opened[0].otRpi, 3000000u);
    EXPECT_EQ(opened[0].toRpi, 3000000u);
    // 0xA3 is 1010 0011 in binary: the low four bits are 3 for the class, the next three are 2 for
    // the trigger, and the top bit marks the server.
    EXPECT_EQ(opened[0].transport, 0xA3) << "class 3, application trigger, server";

    HandleTypeStruct2 stale{};
    stale.hType = 0;
    stale.pad1.dwConnectionId = 12345;
    // hType 0 names the connection by number. 12345 is not the open one, so the call fails with 5
    // and leaves the connection to the next disconnect.
    EXPECT_EQ(driver_.disconnect(&stale, block), 5u);
    HandleTypeStruct2 unconnected{};
    unconnected.hType = 1;
    char route[] = "Conduvo API!SIM-1 1 0";
    unconnected.pad1.pszRoute = route;
    // hType 1 names the route instead, and the open connection is closed without its number being
    // given.
    EXPECT_EQ(driver_.disconnect(&unconnected, block), 0u);
    EXPECT_EQ(network_.adapter_.connectionManager().openCount(), 0u);
    driver_.uninitialize(&block);
}

TEST_F(ZmtDriverTest, FailedOpenIsReported)
{
    network_.devices_[0]->faults().add({.service = 0x54, .generalStatus = 0x01, .extendedStatus = {0x0113}});
    Host host;
    INSTANCE_DATA_STRUCT* block = nullptr;
    std::uint32_t mask = 0;
    ASSERT_EQ(driver_.init(host, &block, &mask), 0u);
    EXPECT_EQ(driver_.connect("Conduvo API!SIM-1 1 0", 5, block), 3u);
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(std::get<0>(host.events[0]), 0u);
    EXPECT_EQ(std::get<2>(host.events[0]), "An error occurred in the target or bridge node\r\nwhile attempting to open "
                                           "a connection.\r\n\r\nExtended Status: 0x0113\r\n");
    EXPECT_EQ(driver_.connect("Conduvo API!NOPE 1 0", 5, block), 4u) << "the library refuses the route";
    driver_.uninitialize(&block);
}

// Five instances through one library, each on its own device; one leaves midway.
TEST_F(ZmtDriverTest, FiveInstancesInParallelWithoutCrossTalk)
{
    constexpr int kInstances = 5, kRounds = 20;
    std::atomic<int> failures{0};
    std::atomic<bool> firstLeft{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kInstances; ++i) {
        threads.emplace_back([&, i] {
            Host host;
            INSTANCE_DATA_STRUCT* block = nullptr;
            std::uint32_t mask = 0;
            if (driver_.init(host, &block, &mask) != 0)
                ++failures;
            const std::string route = "Conduvo API!SIM-1 1 " + std::to_string(i);
            HandleTypeStruct2 handle{};
            handle.hType = 1;
            handle.pad1.pszRoute = const_cast<char*>(route.c_str());
            const int rounds = i == 0 ? kRounds / 2 : kRounds;
            for (int r = 0; r < rounds; ++r) {
                // When connect fails, || skips the disconnect, so a round adds at most one
                // failure.
                if (driver_.connect(route.c_str(), i, block) != 0 || driver_.disconnect(&handle, block) != 0)
                    ++failures;
            }
            if (i == 0) {
                // Instance 0 leaves after 10 rounds while the others, with 20 to do, may still be
                // connecting; ending it must not close the library under them.
                driver_.uninitialize(&block);
                firstLeft = true;
                return;
            }
            if (!host.events.empty())
                ++failures;
            driver_.uninitialize(&block);
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(firstLeft);
    // Every open reached the device that its instance named.
    std::vector<int> perDevice(kInstances, 0);
    for (const auto& c : network_.adapter_.connectionManager().history())
        for (int i = 0; i < kInstances; ++i)
            if (c.device == network_.devices_[i])
                ++perDevice[i];
    // The history keeps closed connections too: 10 opens for the first device and 20 for each of
    // the others.
    EXPECT_EQ(perDevice, (std::vector<int>{kRounds / 2, kRounds, kRounds, kRounds, kRounds}));
    EXPECT_EQ(network_.adapter_.connectionManager().openCount(), 0u);
}

}  // namespace
}  // namespace kv::zmt
