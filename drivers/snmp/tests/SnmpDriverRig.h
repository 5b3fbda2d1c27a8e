// A host for the SNMP driver's entry points (compiled into the test program) and a
// simulated module on loopback, with every port of the driver pointed at free ones.
#pragma once

#include "drivers/common/NvsDriver.h"
#include "drivers/snmp/DriverSettings.h"
#include "drivers/snmp/tests/ReservedUdpPort.h"
#include "platform/registry/Registry.h"
#include "simulators/snmpmodule/SnmpModule.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace kv::snmpdrv::testing {

// The driver's TFTP and BOOTP server ports, the test's until it ends.
struct DriverPorts {
    snmp::testing::ReservedUdpPort tftp, bootp;
};

// What the driver told its host.
struct Host {
    struct Box {
        std::string text;
        std::string caption;
        std::uint32_t style;
        std::uint32_t help;
    };
    struct Event {
        std::uint32_t code;
        std::uint32_t status;
        std::string text;
    };
    // Held by the three callbacks while they append and by boxIds and lastEvent while they read,
    // so a report from another thread cannot tear a list.
    std::mutex mutex;
    std::vector<Box> boxes;
    std::vector<Event> events;
    std::vector<std::pair<std::uint32_t, std::string>> progress;
    std::deque<std::uint32_t> answers;  // box answers; OK when none are left

    // The context is the Host address that was passed to the driver as an integer, which is how a
    // static function finds its object. text and caption must not be null, because they are copied
    // into strings.
    static std::uint32_t box(intptr_t context, const char* text, const char* caption, std::uint32_t style,
                             std::uint32_t help)
    {
        auto& host = *reinterpret_cast<Host*>(context);
        std::lock_guard lock(host.mutex);
        host.boxes.push_back({text, caption, style, help});
        if (host.answers.empty())
            return NVS_IDOK;
        // Answers are used up in order: with {NVS_IDCANCEL} the first box is cancelled and the
        // next one gets OK.
        const std::uint32_t answer = host.answers.front();
        host.answers.pop_front();
        return answer;
    }
    static std::uint32_t event(intptr_t context, std::uint32_t code, std::uint32_t status, const char* text)
    {
        auto& host = *reinterpret_cast<Host*>(context);
        std::lock_guard lock(host.mutex);
        host.events.push_back({code, status, text});
        return 0;
    }
    static std::uint32_t progressed(intptr_t context, std::uint32_t percent, const char* text)
    {
        auto& host = *reinterpret_cast<Host*>(context);
        std::lock_guard lock(host.mutex);
        host.progress.emplace_back(percent, text);
        return 0;
    }
    // The help number of a box serves as its message id, so a test can compare which messages
    // appeared and in what order.
    std::vector<std::uint32_t> boxIds()
    {
        std::lock_guard lock(mutex);
        std::vector<std::uint32_t> ids;
        for (const Box& b : boxes)
            ids.push_back(b.help);
        return ids;
    }
    std::string lastEvent()
    {
        std::lock_guard lock(mutex);
        return events.empty() ? std::string() : events.back().text;
    }
};

// The device-information slots and more-information lines a host passes to NVS_Identify.
struct InfoLists {
    // An integer cannot become an array element, so the braces choose the size constructor and
    // give that many zero-filled slots; the same holds for lines.
    std::vector<std::array<std::uint8_t, NVS_DEVICE_INFO_SLOT_SIZE>> slots{NVS_DEVICE_INFO_SLOTS};
    // Points into the storage of slots, as linePointers does into lines. Neither vector may be
    // resized after construction, and a copied InfoLists would still point into the original.
    std::vector<std::uint8_t*> slotPointers;
    std::vector<std::array<char, NVS_MORE_INFO_LINE_SIZE>> lines{NVS_MORE_INFO_LINES};
    std::vector<char*> linePointers;
    // Passed by address: it goes in as the capacity and comes back as the number of slots in use.
    // lineCount works the same way and bounds moreInfo.
    std::int32_t slotCount = NVS_DEVICE_INFO_SLOTS;
    std::int32_t lineCount = NVS_MORE_INFO_LINES;
    std::uint32_t status = 0;
    InfoLists()
    {
        for (auto& s : slots)
            slotPointers.push_back(s.data());
        for (auto& l : lines)
            linePointers.push_back(l.data());
    }
    // Low byte first: the bytes 0x40 0x00 give 64.
    std::uint16_t u16(int slot) const { return static_cast<std::uint16_t>(slots[slot][0] | slots[slot][1] << 8); }
    std::vector<std::string> moreInfo() const
    {
        std::vector<std::string> out;
        for (std::int32_t i = 0; i < lineCount; ++i)
            out.emplace_back(lines[static_cast<std::size_t>(i)].data());
        return out;
    }
};

// A failed ASSERT leaves only this helper. The test is marked as failed but its caller carries on.
inline void writeProfile(const std::string& section, const std::string& key, std::uint32_t value)
{
    ASSERT_TRUE(writeProfileInt(section, key, value));
}

inline void writeProfileText(const std::string& section, const std::string& key, const std::string& value)
{
    registry::Key k;
    ASSERT_EQ(registry::Key::create(registry::Hive::CurrentUser, std::string(kDriverKey) + "\\" + section, k), 0);
    ASSERT_EQ(k.setString(key, value), 0);
}

// Points the driver at the module: its SNMP port, free TFTP and BOOTP ports, BOOTP replies
// to loopback; the community stays the driver's default.
inline void pointDriverAt(snmpmodule::ModuleConfig& config, const DriverPorts& ports)
{
    // Must happen before the module is constructed, since the module gets these ports through its
    // config.
    config.tftpServerPort = ports.tftp.port();
    config.bootpServerPort = ports.bootp.port();
}

// The other direction: the driver's settings get the ports of the module. It needs a module that
// already exists and must run before NVS_Initialize reads the settings.
inline void writeNetworkProfile(const snmpmodule::SnmpModule& module, const DriverPorts& ports)
{
    writeProfile("Network", "SNMP_PORT", module.snmpPort());
    writeProfile("Network", "TFTP_PORT", ports.tftp.port());
    writeProfile("Network", "BOOTP_SERVER_PORT", ports.bootp.port());
    writeProfile("Network", "BOOTP_CLIENT_PORT", module.bootpClientPort());
    writeProfileText("Network", "BOOTP_BROADCAST", "127.0.0.1");
}

// The fixed seed gives the same bytes on each run, and a shorter result is the beginning of a
// longer one.
inline std::vector<std::uint8_t> randomBytes(std::size_t n, unsigned seed = 7)
{
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

inline void writeFile(const std::filesystem::path& path, const std::string& text)
{
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // the driver opens it.
    std::ofstream(path, std::ios::binary) << text;
}

inline void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// One driver host and one module, for the length of a test.
class Rig {
public:
    // `profile` runs before NVS_Initialize reads the settings.
    explicit Rig(snmpmodule::ModuleConfig config = {}, const std::function<void()>& profile = {})
    {
        // The order matters: the module needs the reserved ports, the settings need the module's
        // ports, and the driver reads the settings last.
        pointDriverAt(config, ports);
        module = std::make_unique<snmpmodule::SnmpModule>(config);
        writeNetworkProfile(*module, ports);
        // Written before `profile` runs, so a test can replace these values or delete the whole
        // section.
        writeProfile("Timeouts", "TFTP", 3);
        writeProfile("Timeouts", "TFTP_FIRST", 3);
        writeProfile("Timeouts", "SNMP_RETRIES", 2);
        if (profile)
            profile();
        // Starts at 1, so a mask of 0 afterwards shows that the driver wrote it.
        std::uint32_t mask = 1, reserved = 1;
        // The result is kept, not asserted, because some tests expect the start to fail.
        initialized = NVS_Initialize(&Host::box, reinterpret_cast<intptr_t>(&host), &Host::event,
                                     reinterpret_cast<intptr_t>(&host), &mask, 0, &reserved, nullptr);
        eventMask = mask;
    }
    // Runs before the members are destroyed, so the host and the module still exist while the
    // driver shuts down. It also runs after a failed start.
    ~Rig() { NVS_Uninitialize(); }

    // The route is taken by value because the handle wants a writable character pointer; the copy
    // lives until the call returns.
    std::uint32_t identify(InfoLists& lists, std::string route = "127.0.0.1")
    {
        HandleTypeStruct2 handle{};
        handle.hType = 1;
        handle.pad1.pszRoute = route.data();
        return NVS_Identify(&handle, lists.slotPointers.data(), &lists.slotCount, lists.linePointers.data(),
                            &lists.lineCount, &lists.status);
    }

    // A script folder with the image and the script; `updates` is the body after [Device].
    std::filesystem::path script(const std::string& text)
    {
        // The name is fixed, so a second script replaces the first.
        const auto path = folder() / "module.nvs";
        writeFile(path, text);
        return path;
    }
    std::filesystem::path image(const std::vector<std::uint8_t>& bytes, const std::string& name = "image.bin")
    {
        const auto path = folder() / name;
        writeFile(path, bytes);
        return path;
    }
    // HOME must be set, since a path cannot be built from a null pointer.
    std::filesystem::path folder() const { return std::filesystem::path(std::getenv("HOME")); }

    std::uint32_t program(const std::filesystem::path& script)
    {
        return NVS_Program(&Host::progressed, reinterpret_cast<intptr_t>(&host), 0, script.c_str());
    }
    // size is passed apart from the file, so a test can announce a length the image does not have.
    // A successful call also fills chunk, which transferAll depends on.
    std::uint32_t update(const std::filesystem::path& image, std::uint32_t size, std::string route = "127.0.0.1")
    {
        HandleTypeStruct2 handle{};
        handle.hType = 1;
        handle.pad1.pszRoute = route.data();
        return NVS_Update(&handle, 1, 1, 1, image.c_str(), size, 0, 30, &chunk);
    }
    // The host's transfer loop; the first failing block's result.
    std::uint32_t transferAll(std::uint32_t size)
    {
        HandleTypeStruct2 handle{};
        // With chunk 512 and size 1000 the lengths are 512 and 488. Before an update chunk is 0,
        // the offset never advances, and only a refusal by the driver ends the loop.
        for (std::uint32_t offset = 0; offset < size; offset += chunk) {
            const std::uint32_t length = std::min<std::uint32_t>(chunk, size - offset);
            // No data pointer is passed, because the module fetches the image itself over TFTP.
            if (const std::uint32_t r = NVS_Transfer(&handle, 1, offset, nullptr, length); r != 0)
                return r;
        }
        return 0;
    }
    std::uint32_t reset()
    {
        HandleTypeStruct2 handle{};
        return NVS_Reset(&handle);
    }

    // Members are destroyed in reverse order, so the module goes before the host and the ports
    // stay reserved until last.
    DriverPorts ports;
    Host host;
    std::unique_ptr<snmpmodule::SnmpModule> module;
    std::uint32_t initialized = 99;
    std::uint32_t eventMask = 99;
    std::uint16_t chunk = 0;
};

}  // namespace kv::snmpdrv::testing
