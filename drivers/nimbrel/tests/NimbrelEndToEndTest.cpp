// The whole stack as a user runs it: kvsetup.sh installs into a fresh machine root, a
// catalog entry names the driver Nimbrel, and the program Kelvane updates in console mode
// through the control, Nimbrel.so and WZDF1F32.so a Mintrel controller behind df1peer on
// a pseudo-terminal that COM2 points at. Also the driver's search for the DF1 library.
#include "drivers/common/NvsDriver.h"
#include "platform/dynlib/Library.h"
#include "platform/fs/Fs.h"
#include "platform/registry/Registry.h"
#include "platform/serial/ComPort.h"
#include "platform/testing/Files.h"
#include "platform/testing/TempMachineRoot.h"
#include "simulators/df1peer/Df1Peer.h"
#include "simulators/df1peer/Mintrel.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace {

using kv::sim::Bytes;
using kv::testing::readFile;
namespace fsys = std::filesystem;

// This one value sizes both the generated image and the script's FileSize entry, so the two agree.
// Change it here and nowhere else.
constexpr std::size_t kImageSize = 24200;

// Builds one complete machine per object. The constructor starts the simulated controller, maps
// COM2 to it, installs the program and writes the catalog entry and update files. After that
// kelvane() can run, and log(), console() and controller() show what the run left behind.
class Installation {
public:
    Installation()
    {
        // The controller must exist before attach(), because the peer is handed a pointer into the
        // optional.
        controller_.emplace(config());
        peer_.attach(&*controller_);
        // Non-fatal EXPECT checks are used here because gtest's ASSERT macros return from the
        // function and cannot be used in a constructor. A failed step is reported and construction
        // goes on.
        EXPECT_TRUE(peer_.start());
        kv::registry::Key key;
        EXPECT_EQ(kv::registry::Key::create(kv::registry::Hive::LocalMachine, kv::serial::kPortMapKey, key), 0);
        // This ties the port number in the route to the simulator: the "2" in "2 1" means COM2,
        // which opens the peer's pseudo-terminal.
        EXPECT_EQ(key.setString("COM2", peer_.slavePath()), 0);
        // Standard output is discarded, while error output from the script still reaches the
        // test's own output.
        const std::string setup =
            std::string(KV_SOURCE_DIR) + "/scripts/kvsetup.sh " + kv::testing::buildBinFolder().string() + " >/dev/null";
        EXPECT_EQ(std::system(setup.c_str()), 0);

        // Catalog MT-A1: the Alto processor (vendor 1, product type 14, product code 39).
        kv::registry::Key catalog;
        EXPECT_EQ(kv::registry::Key::create(kv::registry::Hive::LocalMachine,
                                            "Software\\Kelvane Pellora\\Kelvane\\Catalog\\MT-A1", catalog),
                  0);
        catalog.setString("DriverName", "Nimbrel");
        catalog.setString("VendorId", "1");
        catalog.setString("ProductType", "14");
        catalog.setString("ProductCode", "39");
        // The folder names are the catalog's decimal identity in four-digit hexadecimal: vendor 1
        // is 0001, type 14 is 000E and code 39 is 0027.
        const fsys::path folder = programDirectory() / "0001" / "000E" / "0027";
        fsys::create_directories(folder);
        // The fixed seed gives the same image on each run, so a failed comparison can be repeated.
        // The cast below keeps the low eight bits of each number.
        std::mt19937 random(3);
        image_.resize(kImageSize);
        for (auto& b : image_)
            b = static_cast<std::uint8_t>(random());
        // The stream is a temporary that is destroyed at the end of the statement, which flushes
        // and closes the file before the program reads it.
        std::ofstream(folder / "alto21.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(image_.data()), static_cast<std::streamsize>(image_.size()));
        // The script must agree with the rest of the setup: Identity1 repeats the catalog's 1, 14
        // and 39, DataFileName names the image written above, and revision 2.1 is what the test
        // requests with -R. The driver has an error text for a script without a transfer delay,
        // hence HeaderTransferDelay.
        std::ofstream(folder / "alto21.nvs") << "[Device]\nDescription=Alto firmware 2.1\nNewRevision=2.1\n"
                                                "NumberIdentities=1\nIdentity1=1,14,39,2,1,MT-A1\n"
                                                "ProgrammingProtocol=Nimbrel\nConnectionType=UNCONNECTED\nNumberUpdates=1\n"
                                                "[Update1]\nNVSInstance=1\nMajorRevision=2\nMinorRevision=1\n"
                                                "MaxTimeoutSeconds=30\nStartingLocation=0\nFileSize="
                                             << kImageSize
                                             << "\nDataFileName=alto21.bin\nUpdateReset=1\nAutoResetOnError=0\n"
                                                "HeaderTransferDelay=10\n";
    }

    // Runs Kelvane; its exit code, or -1 when it did not end by itself within two minutes.
    int kelvane(const std::vector<std::string>& arguments)
    {
        return kv::testing::runProgram((kv::testing::buildBinFolder() / "Kelvane").string(), arguments, console_);
    }

    static fsys::path programDirectory()
    {
        return kv::fs::knownFolder(kv::fs::KnownFolder::ProgramFiles) / "Kelvane Pellora" / "Kelvane";
    }
    // The controller reports 1.10 at first and 2.1 once updated. The test looks for both versions
    // in the log, so changing them here means changing the expected texts too.
    static kv::sim::MintrelConfig config()
    {
        kv::sim::MintrelConfig c;
        c.frnMajor = 1;
        c.frnMinor = 10;
        c.frnAfterUpdate = {{2, 1}};
        return c;
    }
    // Reads the file anew on each call, so call it after kelvane() has returned.
    std::string log() const { return readFile(programDirectory() / "Kelvane.log"); }
    const std::string& console() const { return console_; }
    const Bytes& image() const { return image_; }
    kv::sim::Mintrel& controller() { return *controller_; }

private:
    // Declaration order matters. The machine root is built first and destroyed last, and peer_
    // follows controller_ so that it is destroyed before the object it points at.
    kv::testing::TempMachineRoot root_;
    std::optional<kv::sim::Mintrel> controller_;
    kv::sim::Df1Peer peer_;
    Bytes image_;
    std::string console_;
};

TEST(NimbrelEndToEnd, ConsoleUpdateOfAnAlto)
{
    // Both routes use COM2. The second number is the speed index: 1 is 19200 and 2 is 38400.
    for (const char* route : {"2 1", "2 2"}) {
        SCOPED_TRACE(route);
        // A new installation for each route puts the controller back at 1.10 with no resets
        // counted, so the second pass is a real update as well.
        Installation installation;
        EXPECT_EQ(installation.kelvane({"-C", "MT-A1", "-P", route, "-R", "2.1", "-S"}), 0)
            << installation.console() << installation.log();
        EXPECT_NE(installation.console().find("Flashing MT-A1...Success"), std::string::npos)
            << installation.console();
        // Compares length and content, so a lost, repeated or reordered block in the transfer
        // fails here even if the program reported success.
        EXPECT_EQ(installation.controller().segment("$OP SYS"), installation.image());
        EXPECT_EQ(installation.controller().resets(), 1);
        const std::string log = installation.log();
        // Finding both versions shows that the log holds the old one and the new one. The searches
        // do not check which came first.
        EXPECT_NE(log.find("Current OS version: 1.10"), std::string::npos) << log;
        EXPECT_NE(log.find("Current OS version: 2.1"), std::string::npos) << log;
        EXPECT_NE(log.find("VID=0x0001, PT=0x000E, PC=0x0027"), std::string::npos) << log;
    }
}

// The DF1 library is looked for beside the driver, then in the machine's common files
// folder under "Halvern".
TEST(NimbrelEndToEnd, DriverFindsTheDf1Library)
{
    struct Row {
        const char* name;
        const char* commonLibrary;  // what lies in the common folder as WZDF1F32.so
        std::uint32_t result;
        const char* text;
    };
    // The last two rows both return 3, so the text alone tells a library that cannot be loaded
    // from one that loads but lacks the needed functions. A null text means that initialisation
    // should succeed.
    const Row rows[] = {
        {"in the common folder", "WZDF1F32.so", 0, nullptr},
        {"nowhere", nullptr, 3, "Unable to load the DF1 driver library."},
        {"a library without the DTL functions", "libplatform_text.so", 3,
         "Unable to retrive the required function pointers from the DF1 driver library."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        kv::testing::TempMachineRoot root;
        const fsys::path bin = kv::testing::buildBinFolder();
        const fsys::path drivers = kv::fs::machineRoot() / "drivers";
        const fsys::path common = kv::fs::machineRoot() / "common";
        fsys::create_directories(drivers);
        fsys::create_directories(common / "Halvern");
        // The driver is copied away from the build folder because WZDF1F32.so lies there too. In
        // this otherwise empty folder the search beside the driver finds nothing and must go on to
        // the common folder.
        fsys::copy_file(bin / "Nimbrel.so", drivers / "Nimbrel.so");
        if (row.commonLibrary)
            fsys::copy_file(bin / row.commonLibrary, common / "Halvern" / "WZDF1F32.so");
        kv::registry::Key key;
        ASSERT_EQ(kv::registry::Key::create(kv::registry::Hive::LocalMachine,
                                            "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", key),
                  0);
        // Points the common files folder at the temporary root, so the result does not depend on
        // what the host has installed.
        key.setString("CommonFilesDir", common.string());

        kv::dynlib::Library driver;
        ASSERT_TRUE(driver.load(drivers / "Nimbrel.so")) << driver.error();
        auto initialize = driver.symbol<NVS_Initialize_fn*>("NVS_Initialize");
        auto uninitialize = driver.symbol<NVS_Uninitialize_fn*>("NVS_Uninitialize");
        ASSERT_TRUE(initialize && uninitialize);
        // Collects what the driver reports. The callbacks reach it through the integer context
        // argument, so it must outlive the calls into the driver.
        struct Told {
            std::vector<std::string> events, boxes;
        } told;
        // The lambda captures nothing, which lets it convert to the plain function pointer that
        // the driver's C interface takes.
        auto event = [](intptr_t c, std::uint32_t code, std::uint32_t, const char* text) -> std::uint32_t {
            EXPECT_EQ(code, 1u);
            reinterpret_cast<Told*>(c)->events.push_back(text);
            return 0;
        };
        // Answers each message box with OK, so no user is needed.
        auto box = [](intptr_t c, const char* text, const char* caption, std::uint32_t, std::uint32_t) -> std::uint32_t {
            EXPECT_STREQ(caption, "Nimbrel");
            reinterpret_cast<Told*>(c)->boxes.push_back(text);
            return NVS_IDOK;
        };
        std::uint32_t mask = 0, reserved = 0;
        EXPECT_EQ(initialize(box, reinterpret_cast<intptr_t>(&told), event, reinterpret_cast<intptr_t>(&told), &mask,
                             0, &reserved, nullptr),
                  row.result);
        // A failure gives two events and one box. The first event and the box carry the same text;
        // the second event is counted but its text is not checked.
        if (row.text) {
            ASSERT_EQ(told.events.size(), 2u);
            EXPECT_EQ(told.events[0], row.text);
            EXPECT_EQ(told.boxes, std::vector<std::string>{row.text});
        } else {
            EXPECT_TRUE(told.events.empty());
        }
        // Uninitialising must return 0 after a failed initialisation as well as after a successful
        // one.
        EXPECT_EQ(uninitialize(), 0u);
    }
}

}  // namespace
