// What the Vantor tests share: a COM port mapped to a pseudo-terminal, a line the test
// drives byte by byte, frames built by the simulator's own codec, a host that records
// what the driver reports, and waits that only record.
#pragma once

#include "drivers/common/NvsDriver.h"
#include "drivers/common/tests/RecordingHost.h"
#include "drivers/vantor/VantorDevice.h"
#include "platform/registry/Registry.h"
#include "platform/serial/ComPort.h"
#include "simulators/df1peer/Df1Peer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <stdlib.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace kv::vantor::testing {

using Bytes = std::vector<std::uint8_t>;

inline void mapCom(int n, const std::string& device)
{
    registry::Key key;
    ASSERT_EQ(registry::Key::create(registry::Hive::LocalMachine, serial::kPortMapKey, key), 0);
    ASSERT_EQ(key.setString("COM" + std::to_string(n), device), 0);
}

// A frame as a controller sends it, from the simulator's codec.
inline Bytes frame(const Bytes& body, bool crc)
{
    Bytes out{0x10, 0x02};
    for (std::uint8_t b : body) {
        out.push_back(b);
        if (b == 0x10)
            out.push_back(0x10);
    }
    out.push_back(0x10);
    out.push_back(0x03);
    if (crc) {
        const std::uint16_t c = sim::Df1Peer::crc(body);
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    } else {
        out.push_back(sim::Df1Peer::bcc(body));
    }
    return out;
}

// The controller's end of a line that the test drives: COMn leads to it.
class ScriptedLine {
public:
    explicit ScriptedLine(int com = 3)
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(master_, 0);
        grantpt(master_);
        unlockpt(master_);
        char name[128];
        ptsname_r(master_, name, sizeof name);
        termios t{};
        tcgetattr(master_, &t);
        cfmakeraw(&t);
        tcsetattr(master_, TCSANOW, &t);
        mapCom(com, name);
    }
    ~ScriptedLine() { close(master_); }

    void write(const Bytes& bytes) { EXPECT_EQ(::write(master_, bytes.data(), bytes.size()), (ssize_t)bytes.size()); }
    // What the driver sent, until `count` bytes came or `quiet` passed without any.
    Bytes read(std::size_t count, int quietMs = 300)
    {
        Bytes out;
        while (out.size() < count) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, quietMs) <= 0)
                break;
            std::uint8_t buf[512];
            const ssize_t n = ::read(master_, buf, std::min(sizeof buf, count - out.size()));
            if (n <= 0)
                break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }

    // One whole frame from the driver: up to DLE ETX, then its one or two check bytes.
    Bytes readFrame(bool crc)
    {
        Bytes out;
        bool dle = false;
        for (;;) {
            const Bytes b = read(1, 2000);
            if (b.empty())
                return out;
            out.push_back(b[0]);
            if (dle && b[0] == 0x03 && out.size() > 2)
                break;
            dle = !dle && b[0] == 0x10;
        }
        const Bytes check = read(crc ? 2 : 1, 2000);
        out.insert(out.end(), check.begin(), check.end());
        return out;
    }

private:
    int master_ = -1;
};

using Host = kv::drivers::testing::RecordingHost;

class RecordingWaits final : public Waits {
public:
    RecordingWaits() { setWaits(this); }
    ~RecordingWaits() override { setWaits(nullptr); }
    void sleep(std::chrono::milliseconds duration) override { slept.push_back(duration.count()); }
    std::vector<long> slept;
};

// Table entries as the driver's registration file has them.
inline void writeEntry(const std::string& name, Bytes procIf, std::uint32_t vendor, std::uint32_t type,
                       std::uint32_t code, std::uint32_t serial)
{
    registry::Key key;
    ASSERT_EQ(registry::Key::create(registry::Hive::LocalMachine, std::string(kDeviceTableKey) + "\\" + name, key), 0);
    key.setValue("ProcIf_ID", {registry::REG_BINARY, std::move(procIf)});
    key.setDword("VendorID", vendor);
    key.setDword("ProdType", type);
    key.setDword("ProdCode", code);
    key.setDword("SerNumOffset", serial);
}

inline void writeTable()
{
    writeEntry("VAN-1", {0x5A, 0, 0}, 1, 14, 0x51, 1);
    writeEntry("VAN-1 flash", {0xEB, 0, 0x5A}, 1, 14, 0x51, 1);
    writeEntry("VAN-2", {0x3E, 0x12, 0}, 1, 14, 0x52, 0);
    writeEntry("VAN-2 flash", {0xEB, 0, 0x62}, 1, 14, 0x52, 0);
}

}  // namespace kv::vantor::testing
