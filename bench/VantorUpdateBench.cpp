// A full update of a Vantor controller through the driver's entry points at 38400 baud,
// the controller pacing both directions at the line's speed and the 5000 ms waits
// injected as 0. Prints the time of the update (erase, blocks, program requests) as a
// ratio of its line time (every byte on the line at 10 bits), and its parts: the line
// time, the 250 ms that the driver waits after every BCC reply for a possible second
// check byte, and the rest. No goal on the ratio.
#include "drivers/common/NvsDriver.h"
#include "drivers/vantor/VantorDevice.h"
#include "platform/registry/Registry.h"
#include "platform/serial/ComPort.h"
#include "platform/testing/TempMachineRoot.h"
#include "simulators/df1peer/VantorController.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class NoWaits final : public kv::vantor::Waits {
public:
    void sleep(std::chrono::milliseconds) override {}
};

uint32_t box(intptr_t, const char*, const char*, uint32_t, uint32_t) { return NVS_IDOK; }
uint32_t event(intptr_t, uint32_t, uint32_t, const char* text)
{
    std::fprintf(stderr, "driver: %s\n", text);
    return 0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main()
{
    constexpr double kBaud = 38400, kCheckWait = 0.250;
    constexpr int kRuns = 5;
    constexpr std::size_t kImage = 8 * 1024;
    kv::testing::TempMachineRoot root;
    NoWaits noWaits;
    kv::vantor::setWaits(&noWaits);
    const auto table = std::string(kv::vantor::kDeviceTableKey) + "\\VAN-1 flash";
    for (const auto& [name, id] : {std::pair{std::string(kv::vantor::kDeviceTableKey) + "\\VAN-1",
                                             std::vector<std::uint8_t>{0x5A, 0, 0}},
                                   std::pair{table, std::vector<std::uint8_t>{0xEB, 0, 0x5A}}}) {
        kv::registry::Key key;
        kv::registry::Key::create(kv::registry::Hive::LocalMachine, name, key);
        key.setValue("ProcIf_ID", {kv::registry::REG_BINARY, id});
        for (const char* v : {"VendorID", "ProdType", "ProdCode", "SerNumOffset"})
            key.setDword(v, 1);
    }
    const auto script = root.path() / "van.nvs";
    std::ofstream(script) << "[Device]\nNumberUpdates=1\nIdentity1=1\nNewRevision=C/C\n[Update1]\nMicroProcessor=1\n";
    std::vector<std::uint8_t> image(kImage);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 7);

    if (NVS_Initialize(box, 0, event, 0, nullptr, 0, nullptr, nullptr) != 0)
        return 1;
    std::vector<double> ratios, shares;
    double lineSum = 0, waitSum = 0, wallSum = 0;
    for (int run = 0; run < kRuns; ++run) {
        kv::sim::VantorController controller({.speed = 38400, .pace = true, .largestSegment = 944});
        if (!controller.start())
            return 1;
        kv::registry::Key map;
        kv::registry::Key::create(kv::registry::Hive::LocalMachine, kv::serial::kPortMapKey, map);
        map.setString("COM2", controller.slavePath());
        kv::vantor::CVantorDevice::setSpeedIndex(0);
        char route[] = "COM2";
        HandleTypeStruct2 handle{};
        handle.hType = 1;
        handle.pad1.pszRoute = route;
        if (NVS_Identify(&handle, nullptr, nullptr, nullptr, nullptr, nullptr) != 0 ||
            NVS_Program(nullptr, 0, 0, script.c_str()) != 0)
            return 1;

        const std::uint64_t bytesBefore = controller.lineBytes();
        const std::size_t requestsBefore = controller.requests().size();
        const auto start = Clock::now();
        std::uint16_t chunk = 0;
        if (NVS_Update(&handle, 1, 0, 0, "", static_cast<std::uint32_t>(image.size()), 0, 30, &chunk) != 0)
            return 1;
        for (std::uint32_t offset = 0; offset < image.size(); offset += chunk)
            if (NVS_Transfer(&handle, 1, offset, image.data() + offset,
                             std::min<std::uint32_t>(chunk, static_cast<std::uint32_t>(image.size()) - offset)) != 0)
                return 1;
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        const double line = static_cast<double>(controller.lineBytes() - bytesBefore) * 10 / kBaud;
        const double waits = static_cast<double>(controller.requests().size() - requestsBefore) * kCheckWait;
        if (controller.flash(0, image.size()) != image)
            return 1;
        ratios.push_back(wall / line);
        shares.push_back(waits / wall);
        lineSum += line;
        waitSum += waits;
        wallSum += wall;
        NVS_Reset(&handle);
    }
    std::printf("vantor update of %zu bytes at 38400 baud, %d runs\n", kImage, kRuns);
    std::printf("  time / line time: median %.2f (range %.2f to %.2f)\n", median(ratios),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    std::printf("  share of the 250 ms BCC check waits: median %.0f%%\n", median(shares) * 100);
    std::printf("  per run: %.2f s = line %.2f s + BCC waits %.2f s + rest %.2f s\n", wallSum / kRuns, lineSum / kRuns,
                waitSum / kRuns, (wallSum - lineSum - waitSum) / kRuns);
    return 0;
}
