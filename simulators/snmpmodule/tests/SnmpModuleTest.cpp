// The module against Net-SNMP's command-line tools: what they read and set is what the
// driver will meet, so the module's own codec is checked by an independent one.
#include "simulators/snmpmodule/SnmpModule.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace kv::snmpmodule {
namespace {

// Standard error is merged in because the tools report refusals and time-outs there. The exit
// status is not looked at, and a pipe that cannot be opened gives an empty string, which fails the
// searches.
std::string run(const std::string& command)
{
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>&1").c_str(), "r"), ::pclose);
    char buffer[256];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()))
        out += buffer;
    return out;
}

// Numeric names keep the output independent of installed MIB files. No retries and a one-second
// time-out keep the silent cases short. The trailing space lets callers append objects directly.
std::string tool(const char* name, const SnmpModule& module, const std::string& community = "wendrix")
{
    return std::string(name) + " -v1 -On -r 0 -t 1 -c " + community + " 127.0.0.1:" +
           std::to_string(module.snmpPort()) + " ";
}

TEST(SnmpModule, NetSnmpReadsTheSystemGroupAndTheUpdateObjects)
{
    // Values differing from the defaults, 2 and 1, show that the configuration is what gets
    // served; sysName is left at its default "module".
    SnmpModule module({.sysDescr = "Tessmark Z9-XYZ Series B Revision C", .updateState = 2, .statusBits = 1});
    const std::string out = run(tool("snmpget", module) + oid::SysDescr + " " + oid::SysObjectId + " " +
                                oid::UpdateState + " " + oid::StatusBits + " " + oid::SysName);
    EXPECT_NE(out.find(".1.3.6.1.2.1.1.1.0 = STRING: \"Tessmark Z9-XYZ Series B Revision C\""), std::string::npos)
        << out;
    EXPECT_NE(out.find(".1.3.6.1.2.1.1.2.0 = OID: .1.3.6.1.4.1.95.1.7.2"), std::string::npos) << out;
    EXPECT_NE(out.find(".1.3.6.1.4.1.95.2.3.1.1.1.2.0 = INTEGER: 2"), std::string::npos) << out;
    EXPECT_NE(out.find(".1.3.6.1.4.1.95.2.2.2.3.0 = INTEGER: 1"), std::string::npos) << out;
    EXPECT_NE(out.find("STRING: \"module\""), std::string::npos) << out;
}

TEST(SnmpModule, NetSnmpSetsTheImageLocation)
{
    // The command arrives with a server address, so without this knob the module would start a
    // real TFTP fetch.
    SnmpModule module({.noTftpRequest = true});
    const std::string out = run(tool("snmpset", module) + oid::ServerAddress + " a 10.1.2.3 " + oid::FileName +
                                " s /tmp/image.bin " + oid::HardwareAddress + " x 0000BC123456 " + oid::Command +
                                " i 2");
    EXPECT_NE(out.find("IpAddress: 10.1.2.3"), std::string::npos) << out;
    // No waitFor is needed: the module fills the record before it sends the response, and run
    // returns only when the tool has ended.
    const auto record = module.record();
    ASSERT_TRUE(record.serverAddress);
    EXPECT_EQ(*record.serverAddress, (std::array<std::uint8_t, 4>{10, 1, 2, 3}));
    EXPECT_EQ(record.fileName, "/tmp/image.bin");
    EXPECT_EQ(record.hardwareAddress, (Bytes{0x00, 0x00, 0xBC, 0x12, 0x34, 0x56}));
    EXPECT_EQ(record.commands, (std::vector<std::int64_t>{2}));
}

TEST(SnmpModule, RefusedObjectsAndFaultsAsAnAgentReportsThem)
{
    // The tool prints the same "Timeout" for a silent agent, a wrong community and a missing
    // address, since the module drops the request in all three.
    struct Case {
        const char* name;
        ModuleConfig config;
        std::string community;
        std::string expected;
    };
    const Case cases[] = {
        {"noSuchName", {.noSuchName = {oid::SysName}}, "wendrix", "noSuchName"},
        {"unknown object", {}, "wendrix", "noSuchName"},
        {"silent", {.silent = true}, "wendrix", "Timeout"},
        {"wrong community", {}, "other", "Timeout"},
        {"without address", {.needsAddress = true}, "wendrix", "Timeout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SnmpModule module(c.config);
        // The agent does not serve this object of the system group, so it is refused without any
        // knob set; the other cases ask for one it does serve.
        const std::string object = std::string(c.name) == "unknown object" ? "1.3.6.1.2.1.1.3.0" : oid::SysName;
        const std::string out = run(tool("snmpget", module, c.community) + object);
        EXPECT_NE(out.find(c.expected), std::string::npos) << out;
    }
}

}  // namespace
}  // namespace kv::snmpmodule
