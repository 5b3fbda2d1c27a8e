// Routing masks from the registry and the routing test of items.
#include "Diagnostics/core/RoutingMatrix.h"
#include "ItemFixture.h"

namespace {

using namespace kv::diagnostics;
using namespace kv::diagnostics::testing;
using kv::registry::Value;

// The last two numbers show up in the cases below as the limit on severity bits: 15 lets all four
// low bits through, while 7 cuts a registry mask of 0xFF down to 7.
const AdaptorSupport kEventLog{14, 12, 15, 15};
const AdaptorSupport kDatabase{14, 12, 7, 7};

TEST(RoutingMask, OnlyFiveBinaryBytesStartingWithOneAreValid)
{
    // Each invalid row departs from the valid one in a single respect (first byte, length or value
    // type), so a failing row names the check that broke.
    struct Case {
        const char* what;
        Value value;
        bool valid;
    } cases[] = {
        {"valid", {kv::registry::REG_BINARY, {1, 2, 3, 4, 5}}, true},
        {"first byte 2", {kv::registry::REG_BINARY, {2, 2, 3, 4, 5}}, false},
        {"4 bytes", {kv::registry::REG_BINARY, {1, 2, 3, 4}}, false},
        {"6 bytes", {kv::registry::REG_BINARY, {1, 2, 3, 4, 5, 6}}, false},
        {"REG_DWORD", {kv::registry::REG_DWORD, {1, 2, 3, 4, 5}}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseRoutingMask(c.value).has_value(), c.valid) << c.what;
    // Writing puts the leading 1 in front of the four masks, so the bytes written are a value that
    // parseRoutingMask accepts.
    EXPECT_EQ(routingMaskValue({2, 3, 4, 5}), (Value{kv::registry::REG_BINARY, {1, 2, 3, 4, 5}}));
}

TEST(RoutingMatrix, MasksOnOpenAndAfterAChange)
{
    // Without a usable registry value the two entry points differ: open gives the event log 0, 0,
    // 15, 15, but reread gives 0, 15, 15, 15. The first mask is expected to be 0 in each row, even
    // where the registry holds 0xFF or 1 for it.
    struct Case {
        const char* what;
        std::optional<RoutingMasks> registry;
        AdaptorSupport support;
        bool afterChange;
        RoutingMasks expected;
    } cases[] = {
        {"event log defaults", std::nullopt, kEventLog, false, {0, 0, 15, 15}},
        {"database defaults", std::nullopt, kDatabase, false, {0, 0, 7, 7}},
        {"registry limited to the supported", RoutingMasks{0xFF, 0xFF, 0xFF, 0xFF}, kDatabase, false, {0, 7, 7, 7}},
        {"invalid after a change: all severities", std::nullopt, kEventLog, true, {0, 15, 15, 15}},
        {"registry after a change", RoutingMasks{1, 2, 4, 8}, kEventLog, true, {0, 2, 4, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RoutingMatrix m;
        if (c.afterChange)
            m.reread(c.registry, c.support);
        else
            m.open(c.registry, c.support);
        EXPECT_EQ(m.masks(), c.expected);
        EXPECT_EQ(m.fromRegistry(), c.registry.has_value());
    }
}

TEST(RoutingMatrix, TheRoutingTest)
{
    // Masks are picked by audience bit and then tested against the severity. Audience 6 is 2 + 4
    // and picks the second mask (0) and the third (15); severity 1 meets 15, so the item is
    // routed. Audience 2 alone picks the 0 and misses.
    RoutingMatrix eventLog;
    eventLog.open(std::nullopt, kEventLog);  // 0, 0, 15, 15
    RoutingMatrix devInfo;
    // Only severity bit 4 for audience bit 2 is open here, so the row with 0, 0 passes only if
    // both substitutes apply. Severity 0x104 passes because its low byte is 4.
    devInfo.replace({0, 4, 0, 0});
    struct Case {
        const char* what;
        const RoutingMatrix* matrix;
        std::uint32_t severity, audience;
        bool ce, allowCE, routed;
    } cases[] = {
        {"error for dev misses the event log", &eventLog, 1, 2, false, false, false},
        {"error for dev and eng reaches it", &eventLog, 1, 6, false, false, true},
        {"severity 0 counts as info, audience 0 as dev", &devInfo, 0, 0, false, false, true},
        {"audience 0 is not eng", &eventLog, 1, 0, false, false, false},
        {"severity above the low byte", &devInfo, 0x104, 2, false, false, true},
        {"CE item without AllowCE", &eventLog, 1, 4, true, false, false},
        {"CE item with AllowCE", &eventLog, 1, 4, true, true, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.matrix->routes(c.severity, c.audience, c.ce, c.allowCE), c.routed) << c.what;
}

TEST(RoutingMatrix, TheTestReadsTheItemsFields)
{
    kv::testing::TempMachineRoot root;
    RoutingMatrix eventLog;
    eventLog.open(std::nullopt, kEventLog);
    // With severity 1 and audience 4 the masks already match, so the later change of result comes
    // from ce_based_message alone.
    auto item = newItem();
    put(*item, u"severity", Variant(std::int32_t{1}));
    put(*item, u"audience", Variant(std::int32_t{4}));
    EXPECT_TRUE(eventLog.routes(item.get(), false));
    put(*item, u"ce_based_message", Variant(true));
    EXPECT_FALSE(eventLog.routes(item.get(), false));
    EXPECT_TRUE(eventLog.routes(item.get(), true));
}

TEST(DiagnosticsKey, AdaptorsAndSettingsFromTheRegistry)
{
    kv::testing::TempMachineRoot root;
    using kv::registry::Hive;
    using kv::registry::Key;
    // Nothing has been written under the key yet, so these are the built-in defaults.
    EXPECT_EQ(readTransportEndpoints().listen, "ip:60093");
    EXPECT_EQ(readTransportEndpoints().connect, "ip:127.0.0.1:60093");
    EXPECT_EQ(readDword(kDestinationQueueLimit), 4096u);

    Key key, native, broken, odbc;
    ASSERT_EQ(Key::create(Hive::LocalMachine, std::string(kDiagnosticsKey), key), 0);
    key.setString("InterprocessTransport", "ip:60093");  // no ";": the default holds
    EXPECT_EQ(readTransportEndpoints().connect, "ip:127.0.0.1:60093");
    // The part before the semicolon is the listening end, the part after it the connecting end.
    key.setString("InterprocessTransport", "unix:/run/a;unix:/run/b");
    EXPECT_EQ(readTransportEndpoints().listen, "unix:/run/a");
    EXPECT_EQ(readTransportEndpoints().connect, "unix:/run/b");
    // The value's type decides, not its text: a string of digits still leaves the default of 4096.
    key.setString("DestinationQueueLimit", "12");  // not a DWORD
    EXPECT_EQ(readDword(kDestinationQueueLimit), 4096u);

    key.createSubKey("Adaptors\\Orbisyn Native", native);
    native.setString("CLSID", "{38C61CC6-7986-49CB-8DF6-72CA454D78FB}");
    native.setValue("RoutingMask", routingMaskValue({0, 1, 2, 3}));
    native.setDword("AllowCE", 1);
    key.createSubKey("Adaptors\\Broken", broken);
    broken.setString("CLSID", "not a class id");
    key.createSubKey("Adaptors\\ODBC Adaptor", odbc);
    odbc.setString("CLSID", "{273CBF8B-AE70-4F4D-9B26-095103078C4B}");
    odbc.setValue("RoutingMask", {kv::registry::REG_DWORD, {1, 0, 0, 0}});

    const auto adaptors = readAdaptorKeys();
    // Three keys were created, but the one whose CLSID does not parse is left out. A RoutingMask
    // of the wrong type only leaves the mask unset; the adaptor stays, with AllowCE at 0 because
    // it was not written.
    ASSERT_EQ(adaptors.size(), 2u);
    EXPECT_EQ(adaptors[0].keyName, "ODBC Adaptor");  // enumeration order
    EXPECT_FALSE(adaptors[0].routingMask);
    EXPECT_EQ(adaptors[0].allowCE, 0u);
    EXPECT_EQ(adaptors[1].keyName, "Orbisyn Native");
    EXPECT_EQ(adaptors[1].routingMask, (RoutingMasks{0, 1, 2, 3}));
    EXPECT_EQ(adaptors[1].allowCE, 1u);
    Key found;
    // The key is looked up by class id, not by its name, so reading AllowCE back as 1 shows that
    // the right key was opened.
    ASSERT_EQ(openAdaptorKey(adaptors[1].clsid, found), 0);
    std::uint32_t allow = 0;
    found.getDword("AllowCE", allow);
    EXPECT_EQ(allow, 1u);
}

}  // namespace
