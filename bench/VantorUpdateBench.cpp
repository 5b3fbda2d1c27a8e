// The Vantor driver's use of its line: an image written through the driver's entry points
// (erase, blocks, program requests) to the simulated controller at 38400 baud, against the
// same image's bytes sent raw over the same kind of paced line. Both lines pace every byte
// at 10 bit times (df1peer's PtyLine); the two paths run in turns. Prints the median ratio
// of the driver's transfer rate to the raw line rate (raw time / update time), with its
// range; goal at least 0.85. The controller's 5000 ms waits are injected as 0 and lie
// outside the timed part, as do identify, flash mode and the speed change.
#include "bench/Interleave.h"
#include "drivers/common/NvsDriver.h"
#include "drivers/vantor/VantorDevice.h"
#include "platform/registry/Registry.h"
#include "platform/serial/ComPort.h"
#include "platform/testing/TempMachineRoot.h"
#include "simulators/df1peer/PtyLine.h"
#include "simulators/df1peer/VantorController.h"

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kBaud = 38400;
constexpr std::size_t kImage = 16 * 1024;
// The largest flash segment the controller reports (the driver writes 277 blocks of it):
// the image goes in two segments, the first of 3776 bytes at location 0, so that the line
// carries the blocks and next to no program requests.
constexpr std::uint16_t kLargestSegment = 0xFFFF;
constexpr int kPairs = 5;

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

// The far end of a raw line: takes bytes at the line's pace and counts them.
class RawSink final : private kv::sim::PtyLine::Station {
public:
    bool start() { return line_.start(B38400); }
    const std::string& slavePath() const { return line_.slavePath(); }
    void waitFor(std::uint64_t bytes)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return received_ >= bytes; });
    }

private:
    kv::sim::PtyLine::Clock::time_point tick(kv::sim::PtyLine::Clock::time_point, bool) override
    {
        return kv::sim::PtyLine::Clock::time_point::max();
    }
    void received(std::uint8_t) override
    {
        ++received_;
        changed_.notify_all();
    }
    std::chrono::nanoseconds byteTime() const override { return std::chrono::nanoseconds(10'000'000'000LL / kBaud); }

    std::mutex mutex_;
    std::condition_variable changed_;
    kv::sim::PtyLine line_{*this, mutex_};
    std::uint64_t received_ = 0;
};

void writeDeviceTable()
{
    for (const auto& [name, id] : {std::pair{std::string(kv::vantor::kDeviceTableKey) + "\\VAN-1",
                                             std::vector<std::uint8_t>{0x5A, 0, 0}},
                                   std::pair{std::string(kv::vantor::kDeviceTableKey) + "\\VAN-1 flash",
                                             std::vector<std::uint8_t>{0xEB, 0, 0x5A}}}) {
        kv::registry::Key key;
        kv::registry::Key::create(kv::registry::Hive::LocalMachine, name, key);
        key.setValue("ProcIf_ID", {kv::registry::REG_BINARY, id});
        for (const char* v : {"VendorID", "ProdType", "ProdCode", "SerNumOffset"})
            key.setDword(v, 1);
    }
}

}  // namespace

int main()
{
    kv::testing::TempMachineRoot root;
    NoWaits noWaits;
    kv::vantor::setWaits(&noWaits);
    writeDeviceTable();
    const auto script = root.path() / "van.nvs";
    std::ofstream(script) << "[Device]\nNumberUpdates=1\nIdentity1=1\nNewRevision=C/C\n[Update1]\nMicroProcessor=1\n";
    std::vector<std::uint8_t> image(kImage);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 7);
    if (NVS_Initialize(box, 0, event, 0, nullptr, 0, nullptr, nullptr) != 0)
        return 1;

    kv::bench::Comparison c;
    std::vector<double> lineBytes;
    for (int pair = 0; pair < kPairs; ++pair) {
        // The raw line: the image's bytes written at once, timed until the far end has them all.
        RawSink sink;
        kv::serial::ComPort raw;
        if (!sink.start() || raw.openPath(sink.slavePath()) != 0 || raw.setMode({kBaud, 'n', 8, 1}) != 0)
            return 1;
        c.a.push_back(kv::bench::timed([&] {
            raw.write(image.data(), image.size(), 60s);
            sink.waitFor(image.size());
        }));

        // The driver, on a controller brought into flash mode at 38400 baud beforehand.
        kv::sim::VantorController controller({.speed = kBaud, .pace = true, .largestSegment = kLargestSegment});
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
        bool ok = true;
        const std::uint64_t bytesBefore = controller.lineBytes();
        c.b.push_back(kv::bench::timed([&] {
            std::uint16_t chunk = 0;
            ok = NVS_Update(&handle, 1, 0, 0, "", static_cast<std::uint32_t>(image.size()), 0, 30, &chunk) == 0;
            for (std::uint32_t offset = 0; ok && offset < image.size(); offset += chunk)
                ok = NVS_Transfer(&handle, 1, offset, image.data() + offset,
                                  std::min<std::uint32_t>(chunk, static_cast<std::uint32_t>(image.size()) - offset)) ==
                     0;
        }));
        lineBytes.push_back(static_cast<double>(controller.lineBytes() - bytesBefore));
        if (!ok || controller.flash(0, image.size()) != image) {
            std::fprintf(stderr, "the update failed\n");
            return 1;
        }
        NVS_Reset(&handle);
    }
    std::printf("vantor update of %zu bytes at %u baud (largest segment %u bytes)\n", kImage, kBaud,
                unsigned{kLargestSegment});
    std::printf("(raw line rate %.0f B/s at 10 bits per byte; goal: driver / raw line at least 0.85)\n", kBaud / 10.0);
    c.print("raw line", "driver update", static_cast<double>(kImage), "byte");
    std::printf("driver rate / raw line rate: median %.3f\n", c.medianRatio());
    // What the protocol allows: every frame, ACK and reply on the line without a gap.
    std::printf("bytes on the line per update: %.0f; stop-and-wait limit %.3f, reached %.0f%%\n",
                kv::bench::median(lineBytes), kImage / kv::bench::median(lineBytes),
                100 * c.medianRatio() * kv::bench::median(lineBytes) / kImage);
    return 0;
}
