// MultiFlash batches of every device family through the real program, as a user runs them:
// kvsetup's installation with catalogs of the serial families beside it, and simulated
// devices in this process: Mintrel and Vantor controllers on pseudo-terminals that COMn
// leads to, network modules each on a loopback address of its own, ZMT devices behind
// cipsim. Every device of a batch must end with its image byte for byte, and the program
// must end by itself: the jobs of a driver that serves one device at a time take turns.
#include "drivers/snmp/tests/SnmpDriverRig.h"
#include "platform/fs/Fs.h"
#include "platform/registry/Registry.h"
#include "platform/serial/ComPort.h"
#include "platform/testing/Files.h"
#include "platform/testing/TempMachineRoot.h"
#include "simulators/cipsim/Adapter.h"
#include "simulators/df1peer/Df1Peer.h"
#include "simulators/df1peer/Mintrel.h"
#include "simulators/df1peer/VantorController.h"
#include "simulators/snmpmodule/SnmpModule.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <random>

namespace {

namespace fsys = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using kv::testing::readFile;

// The families added to a batch beside its ZMT devices.
enum class Family { Nimbrel, Vantor, Snmp };

fsys::path programDirectory()
{
    return kv::fs::knownFolder(kv::fs::KnownFolder::ProgramFiles) / "Kelvane Pellora" / "Kelvane";
}

Bytes randomImage(std::size_t size, unsigned seed)
{
    Bytes image(size);
    std::mt19937 random(seed);
    for (auto& b : image)
        b = static_cast<std::uint8_t>(random());
    return image;
}

Bytes fileBytes(const fsys::path& file)
{
    const std::string text = readFile(file);
    return {text.begin(), text.end()};
}

void writeFile(const fsys::path& file, const Bytes& bytes)
{
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void addCatalog(const std::string& name, const std::string& driver, int productType, int productCode)
{
    kv::registry::Key catalog;
    ASSERT_EQ(kv::registry::Key::create(kv::registry::Hive::LocalMachine,
                                        "Software\\Kelvane Pellora\\Kelvane\\Catalog\\" + name, catalog),
              0);
    catalog.setString("DriverName", driver);
    catalog.setString("VendorId", "1");
    catalog.setString("ProductType", std::to_string(productType));
    catalog.setString("ProductCode", std::to_string(productCode));
}

void mapCom(int n, const std::string& device)
{
    kv::registry::Key key;
    ASSERT_EQ(kv::registry::Key::create(kv::registry::Hive::LocalMachine, kv::serial::kPortMapKey, key), 0);
    ASSERT_EQ(key.setString("COM" + std::to_string(n), device), 0);
}

// One device of a batch: its section of the batch script and what it received.
struct Device {
    std::string catalog, revision, path;
    std::function<Bytes()> received;
    Bytes image;
};

// A fresh machine root with the program installed and the devices of one batch: ZMT devices
// are served by cipsim from the start; the others are added one by one.
class Bench {
public:
    explicit Bench(int zmtDevices)
    {
        for (int i = 0; i < zmtDevices; ++i) {
            kv::cipsim::IdentityConfig id;
            id.serial = 0x5000u + static_cast<std::uint32_t>(i);
            zmt_.push_back(&adapter_.addDevice({.route = {1, static_cast<std::uint8_t>(i)},
                                                .identities = {id},
                                                .revisionAfterUpdate = kv::cipsim::Revision{2, 1}}));
        }
        adapter_.start();
        const std::string setup = std::string(KV_SOURCE_DIR) + "/scripts/kvsetup.sh " +
                                  kv::testing::buildBinFolder().string() + " " + std::to_string(adapter_.port()) +
                                  " >/dev/null";
        EXPECT_EQ(std::system(setup.c_str()), 0);
        installSerialCatalogs();
        for (int i = 0; i < zmtDevices; ++i) {
            kv::cipsim::Device* device = zmt_[static_cast<std::size_t>(i)];
            devices_.push_back({"ZMT-1", "2.1", "SIM-1 1 " + std::to_string(i),
                                [device] { return device->flash().image(1); },
                                fileBytes(programDirectory() / "0001" / "000C" / "0001" / "zmt21.bin")});
        }
    }

    void add(Family family, int com = 0)
    {
        switch (family) {
        case Family::Nimbrel: {
            kv::sim::MintrelConfig config;
            config.frnAfterUpdate = {{2, 1}};
            auto& controller = *mintrels_.emplace_back(std::make_unique<kv::sim::Mintrel>(config));
            auto& peer = *peers_.emplace_back(std::make_unique<kv::sim::Df1Peer>());
            peer.attach(&controller);
            ASSERT_TRUE(peer.start());
            mapCom(com, peer.slavePath());
            devices_.push_back({"MT-A1", "2.1", std::to_string(com) + " 1",
                                [&controller] { return controller.segment("$OP SYS"); }, nimbrelImage_});
            break;
        }
        case Family::Vantor: {
            auto& controller = *vantors_.emplace_back(std::make_unique<kv::sim::VantorController>(
                kv::sim::VantorConfig{.speed = 19200, .largestSegment = 944}));
            ASSERT_TRUE(controller.start());
            mapCom(com, controller.slavePath());
            const std::size_t size = vantorImage_.size();
            devices_.push_back({"VAN-1", "C/C", "COM" + std::to_string(com),
                                [&controller, size] { return controller.flash(0, size); }, vantorImage_});
            break;
        }
        case Family::Snmp: {
            // One agent port for every module, as the driver has one; an address each.
            kv::snmpmodule::ModuleConfig config{.sysDescr = "Tessmark Z9-XYZ Series B Revision C Firmware 2.3",
                                                .sysDescrAfterUpdate =
                                                    "Tessmark Z9-XYZ Series B Revision D Firmware 2.4"};
            kv::snmpdrv::testing::pointDriverAt(config, ports_);
            const std::string address = "127.0.0." + std::to_string(modules_.size() + 1);
            config.snmpAddress = address;
            if (!modules_.empty())
                config.snmpPort = modules_.front()->snmpPort();
            auto& module = *modules_.emplace_back(std::make_unique<kv::snmpmodule::SnmpModule>(config));
            if (modules_.size() == 1)
                kv::snmpdrv::testing::writeNetworkProfile(module, ports_);
            devices_.push_back({"SNM-1", "2.4", address, [&module] { return module.record().image; },
                                fileBytes(programDirectory() / "0001" / "000C" / "0040" / "snm24.bin")});
            break;
        }
        }
    }

    // Runs the batch of every device with MultiFlash; the exit code, -1 when the program
    // did not end by itself.
    int runBatch()
    {
        std::ofstream batch(programDirectory() / "batch.ini");
        batch << "[FlashScript]\nSkipOnFirmwareMatch=0\nSilentMode=1\nMultiFlash=1\nAbortOnFail=0\nNumberDevices="
              << devices_.size() << "\n";
        for (std::size_t n = 1; n <= devices_.size(); ++n) {
            const Device& d = devices_[n - 1];
            batch << "[Device" << n << "]\nCatalog=" << d.catalog << "\nRevision=" << d.revision << "\nPath=" << d.path
                  << "\n";
        }
        batch.close();
        return kv::testing::runProgram((kv::testing::buildBinFolder() / "Kelvane").string(), {"-F", "batch.ini"},
                                       console_, 300);
    }

    const std::vector<Device>& devices() const { return devices_; }
    const std::string& console() const { return console_; }
    std::string log() const { return readFile(programDirectory() / "Kelvane.log"); }

private:
    // MT-A1: a Mintrel Alto for the Nimbrel driver; VAN-1: a Vantor controller. Each has
    // one script from revision 2.1 or C/C with an image of its own.
    void installSerialCatalogs()
    {
        addCatalog("MT-A1", "Nimbrel", 14, 39);
        fsys::path folder = programDirectory() / "0001" / "000E" / "0027";
        fsys::create_directories(folder);
        writeFile(folder / "alto21.bin", nimbrelImage_);
        std::ofstream(folder / "alto21.nvs")
            << "[Device]\nDescription=Alto firmware 2.1\nNewRevision=2.1\nNumberIdentities=1\n"
               "Identity1=1,14,39,2,1,MT-A1\nProgrammingProtocol=Nimbrel\nConnectionType=UNCONNECTED\n"
               "NumberUpdates=1\n[Update1]\nNVSInstance=1\nMajorRevision=2\nMinorRevision=1\nMaxTimeoutSeconds=30\n"
               "StartingLocation=0\nFileSize="
            << nimbrelImage_.size()
            << "\nDataFileName=alto21.bin\nUpdateReset=1\nAutoResetOnError=0\n"
               "HeaderTransferDelay=10\n";

        addCatalog("VAN-1", "TK_Vantor", 14, 81);
        folder = programDirectory() / "0001" / "000E" / "0051";
        fsys::create_directories(folder);
        writeFile(folder / "vanc.bin", vantorImage_);
        std::ofstream(folder / "vanc.nvs")
            << "[Device]\nDescription=Vantor firmware C/C\nNewRevision=C/C\nNumberIdentities=1\n"
               "Identity1=1,14,81,2,1,VAN-1\nConnectionType=UNCONNECTED\nNumberUpdates=1\n[Update1]\nNVSInstance=1\n"
               "MajorRevision=2\nMinorRevision=2\nMaxTimeoutSeconds=30\nStartingLocation=0\nFileSize="
            << vantorImage_.size() << "\nDataFileName=vanc.bin\nUpdateReset=1\nAutoResetOnError=0\nMicroProcessor=1\n";
    }

    kv::testing::TempMachineRoot root_;
    kv::cipsim::Adapter adapter_;
    std::vector<kv::cipsim::Device*> zmt_;
    const kv::snmpdrv::testing::DriverPorts ports_;
    // The Vantor image: two segments of the controller's largest size and a short one.
    const Bytes nimbrelImage_ = randomImage(24200, 3), vantorImage_ = randomImage(944 * 2 + 300, 11);
    std::vector<std::unique_ptr<kv::sim::Mintrel>> mintrels_;
    std::vector<std::unique_ptr<kv::sim::Df1Peer>> peers_;
    std::vector<std::unique_ptr<kv::sim::VantorController>> vantors_;
    std::vector<std::unique_ptr<kv::snmpmodule::SnmpModule>> modules_;
    std::vector<Device> devices_;
    std::string console_;
};

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

TEST(MultiFlashFamilies, EveryDeviceOfTheBatchIsUpdatedByteForByte)
{
    struct Row {
        const char* name;
        int zmtDevices;
        std::vector<std::pair<Family, int>> others;  // family and COM port
    };
    const Row rows[] = {
        {"two Nimbrel controllers", 0, {{Family::Nimbrel, 2}, {Family::Nimbrel, 3}}},
        {"two Vantor controllers", 0, {{Family::Vantor, 2}, {Family::Vantor, 3}}},
        {"two network modules", 0, {{Family::Snmp, 0}, {Family::Snmp, 0}}},
        // Six devices: the last of the enumeration waits for a place among the five.
        {"ZMT beside every other family",
         2,
         {{Family::Nimbrel, 2}, {Family::Vantor, 3}, {Family::Nimbrel, 4}, {Family::Snmp, 0}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench bench(row.zmtDevices);
        for (const auto& [family, com] : row.others)
            ASSERT_NO_FATAL_FAILURE(bench.add(family, com));
        EXPECT_EQ(bench.runBatch(), 0) << bench.console() << bench.log();
        std::map<std::string, std::size_t> successes;
        for (std::size_t n = 0; n < bench.devices().size(); ++n) {
            const Device& device = bench.devices()[n];
            SCOPED_TRACE("device " + std::to_string(n + 1) + ": " + device.catalog + " at " + device.path);
            const Bytes received = device.received();
            EXPECT_EQ(received.size(), device.image.size());
            EXPECT_TRUE(received == device.image) << "the device holds another image";
            ++successes[device.catalog];
        }
        for (const auto& [catalog, count] : successes)
            EXPECT_EQ(occurrences(bench.console(), "Flashing " + catalog + "...Success"), count) << bench.console();
    }
}

}  // namespace
