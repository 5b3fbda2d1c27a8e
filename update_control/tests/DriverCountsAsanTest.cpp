// Counts a driver hands back beyond the host's lists (more-info 60, address 2000) must not
// write past any buffer. Built with AddressSanitizer, together with the wrappers it checks.
#include "update_control/DriverInterface.h"

#include "platform/com/Guid.h"
#include "platform/testing/TempMachineRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

namespace kv::control {
namespace {

// Runs an identify and an address call whose answers claim more entries than the caller has room
// for. The claimed counts must come back as 50, 159 and 1024, the sizes passed in. The driver also
// fills the last valid entry of the line and path lists, index 49 and index 1023, so a clamp that
// stops one entry short fails too. The load gets null callbacks, so it has to work without a
// message box or an event receiver.
TEST(DriverCountsAsanTest, OversizedCountsStayWithinTheHostBuffers)
{
    kv::testing::TempMachineRoot root;
    auto scenario = root.path() / "scenario.txt";
    std::ofstream(scenario) << "[NVS_Identify]\nmoreinfo 49 \"last\"\nmoreinfocount 60\ndeviceinfocount 2000\n"
                               "[NVS_Address2]\naddress 1023 \"last\"\naddresscount 2000\n";
    setenv("KV_TESTDRIVER_SCENARIO", scenario.c_str(), 1);
    auto driver = kv::com::make<DriverInterface>(
        *kv::com::parseGuid(std::string_view("{6B3C2A10-3F1E-4C55-9C0A-2F41D7E5A901}")));
    VARIANT_BOOL result = 0;
    ASSERT_EQ(driver->LoadDriverLibrary("TK_TEST", nullptr, nullptr, 0, nullptr, 0, &result), S_OK);

    // Every buffer its own allocation of exactly the interface's size.
    std::vector<std::unique_ptr<char16_t[]>> lines;
    std::vector<char16_t*> linePtrs;
    for (int i = 0; i < 50; ++i) {
        lines.push_back(std::make_unique<char16_t[]>(50));
        linePtrs.push_back(lines.back().get());
    }
    std::vector<std::unique_ptr<BYTE[]>> slots;
    std::vector<BYTE*> slotPtrs;
    for (int i = 0; i < 159; ++i) {
        // make_unique zeroes the block, so a slot the driver does not fill has defined content.
        slots.push_back(std::make_unique<BYTE[]>(50));
        slotPtrs.push_back(slots.back().get());
    }
    DeviceHandle h;
    h.route = u"r";
    INT devCount = 159, moreCount = 50;
    ULONG status = 0, r = 9;
    ASSERT_EQ(driver->NVS_Identify(&h, slotPtrs.data(), &devCount, linePtrs.data(), &moreCount, &status, &r), S_OK);
    EXPECT_EQ(moreCount, 50);
    EXPECT_EQ(devCount, 159);
    EXPECT_EQ(std::u16string(lines[49].get()), u"last");

    std::vector<std::unique_ptr<char16_t[]>> paths;
    std::vector<char16_t*> pathPtrs;
    for (int i = 0; i < 1024; ++i) {
        paths.push_back(std::make_unique<char16_t[]>(500));
        pathPtrs.push_back(paths.back().get());
    }
    // Goes in as the room available and comes back as the number of entries, cut from 2000 to
    // 1024.
    INT count = 1024;
    BYTE manual = 0;
    ASSERT_EQ(driver->NVS_Address2(pathPtrs.data(), &count, &manual, u"cat", &r), S_OK);
    EXPECT_EQ(count, 1024);
    EXPECT_EQ(std::u16string(paths[1023].get()), u"last");
    unsetenv("KV_TESTDRIVER_SCENARIO");
}

}  // namespace
}  // namespace kv::control
