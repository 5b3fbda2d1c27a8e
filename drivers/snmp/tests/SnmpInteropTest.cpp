// The client against Net-SNMP's agent on a loopback port: values of every type (served by
// a pass script, so that Counter, Gauge and TimeTicks come at and above 2^31), a SET, and a
// real noSuchName that the repair path answers.
#include "drivers/snmp/SnmpClient.h"
#include "drivers/snmp/tests/PeerProcess.h"
#include "drivers/snmp/tests/ReservedUdpPort.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace kv::snmp {
namespace {

constexpr const char* kAgent = "/usr/sbin/snmpd";

// The agent runs the script anew for each request, so a SET value has to live in a file beside it.
// A GET arrives as "-g OID" and is answered with three lines: OID, type, value. A SET arrives as
// "-s OID type value", so $4 is the value. For an unknown OID it prints nothing, which the agent
// reports as noSuchName.
const char kPassScript[] = R"(#!/bin/sh
base=.1.3.6.1.4.1.59999
state="$(dirname "$0")/set-value"
if [ "$1" = "-s" ]; then
  if [ "$2" = "$base.8" ]; then echo "$4" > "$state"; else echo not-writable; fi
  exit 0
fi
[ "$1" = "-g" ] || exit 0
case "$2" in
  $base.1) t=integer; v=-5 ;;
  $base.2) t=string; v=ZMT-1 ;;
  $base.3) t=counter; v=4294967295 ;;
  $base.4) t=gauge; v=2147483648 ;;
  $base.5) t=timeticks; v=3000000000 ;;
  $base.6) t=ipaddress; v=10.1.2.3 ;;
  $base.7) t=objectid; v=$base.7.1 ;;
  $base.8) t=integer; v=$(cat "$state" 2>/dev/null || echo 0) ;;
  *) exit 0 ;;
esac
printf '%s\n%s\n%s\n' "$2" "$t" "$v"
)";

Oid item(std::uint16_t n)
{
    return {1, 3, 6, 1, 4, 1, 59999, n};
}

// Copies the first four bytes in host order; the value must hold at least that many. Unsigned
// types come back with their bits unchanged, so callers cast: Counter 4294967295 is -1 here until
// cast to uint32_t.
std::int32_t integerOf(const Variable& v)
{
    std::int32_t value = 0;
    std::memcpy(&value, v.value.data(), 4);
    return value;
}

class SnmpInteropTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order: the client goes before the agent process, and the
    // port reservation goes last.
    testing::ReservedUdpPort agentPort;
    void SetUp() override
    {
        if (::access(kAgent, X_OK) != 0)
            GTEST_SKIP() << "snmpd is not installed (scripts/install-deps.sh)";
        const std::filesystem::path dir = std::getenv("KELVANE_ROOT");
        const std::filesystem::path script = dir / "pass.sh";
        // The temporary stream closes at the end of this statement, so the script is complete on
        // disk before the agent can run it.
        std::ofstream(script) << kPassScript;
        // The agent executes the file itself, so it needs the execute bit.
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        std::ofstream(dir / "snmpd.conf") << "rwcommunity kostam 127.0.0.1\npass .1.3.6.1.4.1.59999 "
                                          << script.string() << "\n";
        const std::uint16_t port = agentPort.port();
        ::setenv("SNMP_PERSISTENT_DIR", dir.c_str(), 1);
        ::setenv("MIBS", "", 1);
        // -C with -c makes the agent read just the configuration written above, so settings of the
        // host cannot change the results.
        agent = std::make_unique<testing::PeerProcess>(
            kAgent,
            std::vector<std::string>{"-f", "-Lo", "-C", "-c", (dir / "snmpd.conf").string(), "-I",
                                     "-smux,mteTrigger,mteTriggerConf", "udp:127.0.0.1:" + std::to_string(port)},
            dir / "snmpd.log");

        SessionParams params;
        params.peerName = "127.0.0.1";
        params.remotePort = port;
        params.retries = 10;  // the agent may still be starting: a resend each second or two
        params.timeout = 1;
        client.SetupSyncWait(params);
        session = client.OpenSnmpSession(params);
        ASSERT_NE(session, nullptr);
    }

    std::unique_ptr<Pdu> get(std::initializer_list<std::uint16_t> items)
    {
        // Puts one null binding per item into the request, in the given order. The answer can hold
        // fewer variables than were asked for, so tests check the count before indexing.
        auto pdu = CreateSnmpPdu(kGetRequest);
        for (const std::uint16_t n : items)
            AddNullBinding(*pdu, item(n));
        return client.SnmpGetWithRetry(session, std::move(pdu));
    }

    std::unique_ptr<testing::PeerProcess> agent;
    SnmpClient client;
    Session* session = nullptr;
};

TEST_F(SnmpInteropTest, GetsEveryValueType)
{
    const std::unique_ptr<Pdu> response = get({1, 2, 3, 4, 5, 6, 7});
    ASSERT_NE(response, nullptr);
    ASSERT_EQ(response->variables.size(), 7u);
    const auto& v = response->variables;
    EXPECT_EQ(v[0].type, kInteger);
    EXPECT_EQ(integerOf(v[0]), -5);
    EXPECT_EQ(v[1].type, kOctetString);
    EXPECT_EQ(std::string(v[1].value.begin(), v[1].value.end()), "ZMT-1");
    EXPECT_EQ(v[2].type, kCounter);
    EXPECT_EQ(static_cast<std::uint32_t>(integerOf(v[2])), 4294967295u);
    EXPECT_EQ(v[3].type, kGauge);
    EXPECT_EQ(static_cast<std::uint32_t>(integerOf(v[3])), 2147483648u);
    EXPECT_EQ(v[4].type, kTimeTicks);
    EXPECT_EQ(static_cast<std::uint32_t>(integerOf(v[4])), 3000000000u);
    EXPECT_EQ(v[5].type, kIpAddress);
    EXPECT_EQ(v[5].value, (Bytes{10, 1, 2, 3}));
    EXPECT_EQ(v[6].type, kObjectId);
    // Sub-identifiers are stored as 16-bit numbers, two bytes each: the nine numbers expected here
    // take 18 bytes.
    Oid oid(v[6].value.size() / 2);
    std::memcpy(oid.data(), v[6].value.data(), v[6].value.size());
    EXPECT_EQ(oid, (Oid{1, 3, 6, 1, 4, 1, 59999, 7, 1}));
}

TEST_F(SnmpInteropTest, SetThenGet)
{
    // Item 8 is the one OID the script lets a SET change. It writes 42 to its state file, and the
    // GET below starts a new script process that reads it back.
    auto set = CreateSnmpPdu(kSetRequest);
    AddIntegerBinding(*set, item(8), 42);
    const std::unique_ptr<Pdu> answer = client.SnmpGetWithRetry(session, std::move(set));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->errorStatus, 0);
    const std::unique_ptr<Pdu> response = get({8});
    ASSERT_NE(response, nullptr);
    ASSERT_EQ(response->variables.size(), 1u);
    EXPECT_EQ(integerOf(response->variables[0]), 42);
}

TEST_F(SnmpInteropTest, NoSuchNameIsRepaired)
{
    // Item 99 falls into the script's default branch, so the agent refuses the whole request. The
    // repair drops that binding and asks again, leaving items 1 and 2 in their order.
    const std::unique_ptr<Pdu> response = get({1, 99, 2});
    ASSERT_NE(response, nullptr);
    ASSERT_EQ(response->variables.size(), 2u);
    EXPECT_EQ(response->variables[0].name, item(1));
    EXPECT_EQ(response->variables[1].name, item(2));

    EXPECT_EQ(get({99}), nullptr) << "nothing left to ask for";
}

}  // namespace
}  // namespace kv::snmp
