// The CE receiver's settings against the real receiver service: installed by its own
// "-Service", started and stopped through the service layer, datagrams sent to it.
#include "Diagnostics/config/ReceiverConfig.h"
#include "Diagnostics/config/tests/RecordingLog.h"
#include "Diagnostics/receiver/tests/ReceiverFixture.h"
#include "platform/text/Utf.h"

namespace kv::diagnostics::config {
namespace {

using kv::diagnostics::testing::record;
using kv::diagnostics::testing::Sender;
using testing::RecordingLog;
namespace svc = kv::service;

// Both sentences are compared with the audit as a whole, so rewording them in the configuration
// code must be matched here.
const std::u16string kRunningAudit = u"Diagnostics configuration changed: the CE receiver service is now running.";
const std::u16string kStoppedAudit = u"Diagnostics configuration changed: the CE receiver service is now stopped.";

class ReceiverConfigTest : public kv::diagnostics::testing::ReceiverFixture {
protected:
    // Taken from the ProcessId value under the service's own key. A restart shows up as a
    // different number, and a service left alone as the same one.
    static std::uint32_t processId()
    {
        kv::registry::Key key;
        std::uint32_t pid = 0;
        kv::registry::Key::open(kv::registry::Hive::LocalMachine,
                                "SYSTEM\\CurrentControlSet\\Services\\" + std::string(kReceiverServiceName), key);
        key.getDword("ProcessId", pid);
        return pid;
    }
    // EXPECT is used instead of ASSERT because a fatal assertion can only stand in a function that
    // returns void.
    static svc::State state()
    {
        svc::State s{};
        EXPECT_EQ(svc::queryService(kReceiverServiceName, s), svc::ERROR_SUCCESS);
        return s;
    }
    static svc::StartType startType()
    {
        svc::StartType t{};
        EXPECT_EQ(svc::queryStartType(kReceiverServiceName, t), svc::ERROR_SUCCESS);
        return t;
    }
    // Reads the port from the registry and not from the ReceiverConfig, so the tests see what was
    // really stored, not just what the object remembers.
    static std::uint32_t storedPort()
    {
        kv::registry::Key key;
        std::uint32_t port = 0;
        kv::registry::Key::open(kv::registry::Hive::LocalMachine, kDiagnosticsKey, key);
        key.getDword("Port", port);
        return port;
    }
    static std::u16string text(std::uint32_t n) { return kv::text::utf8ToUtf16(std::to_string(n)); }
};

TEST_F(ReceiverConfigTest, APortChangeWhileRunningRestartsTheServiceOnTheNewPort)
{
    installAndStart();
    // Must be read before apply, since the restart replaces the process and its number is the only
    // trace of the first one.
    const std::uint32_t firstProcess = processId();
    ReceiverConfig config;
    config.load();
    ASSERT_TRUE(config.running());
    ASSERT_EQ(config.port(), port_);

    const std::uint16_t second = kv::diagnostics::testing::freeUdpPort();
    RecordingLog log;
    bool changed = false;
    ASSERT_EQ(config.apply(text(second), true, changed, log), S_OK);
    EXPECT_TRUE(changed);
    EXPECT_EQ(storedPort(), second);
    EXPECT_EQ(config.port(), second);
    // apply may return while the service is still starting, so the wait has to come before the
    // process id and start type are looked at.
    ASSERT_EQ(svc::waitWhileStartPending(kReceiverServiceName, std::chrono::seconds(30)), svc::State::Running);
    EXPECT_NE(processId(), firstProcess);
    EXPECT_EQ(startType(), svc::StartType::Automatic);
    // Exactly one audit is expected: the restart belongs to the port change and adds no sentence
    // about the service running or stopped.
    EXPECT_EQ(log.audits, (std::vector<std::u16string>{u"Diagnostics configuration changed: \r\nThe port of the CE "
                                                       u"receiver changed from [" +
                                                       text(port_) + u"] to [" + text(second) + u"]"}));
    EXPECT_TRUE(log.reports.empty());
    // Proves that the restarted process listens on the second port, which the registry value alone
    // does not show.
    send(kv::diagnostics::testing::datagram(2, 1, {record(u"on the new port")}), Sender::Socat, second);
    EXPECT_TRUE(waitAtT("on the new port"));

    // Applied again with the same text: nothing to do, the service is left alone.
    const std::uint32_t restarted = processId();
    // The log and the flag are reused. Without clearing, the first audit would still be there, and
    // as changed is still true from the first call, apply itself must set it to false.
    log.audits.clear();
    ASSERT_EQ(config.apply(text(second), true, changed, log), S_OK);
    EXPECT_FALSE(changed);
    EXPECT_EQ(processId(), restarted);
    EXPECT_TRUE(log.audits.empty());
}

TEST_F(ReceiverConfigTest, TheBoxStartsAndStopsTheServiceWithItsStartType)
{
    // Installs the service without starting it, so the first case begins with a stopped service
    // and a clear box.
    ASSERT_EQ(runProgram("-Service"), 0);
    ReceiverConfig config;
    config.load();
    ASSERT_FALSE(config.running());
    // The order of the cases matters: they share one service and one config, and the second can
    // only stop what the first has started.
    const struct {
        const char* what;
        std::u16string port;
        bool run;
        svc::State state;
        svc::StartType type;
        std::vector<std::u16string> audits;
    } cases[] = {
        {"box set while stopped: started",
         text(port_),
         true,
         svc::State::Running,
         svc::StartType::Automatic,
         {kRunningAudit}},

        {"box cleared while running: stopped",
         text(port_),
         false,
         svc::State::Stopped,
         svc::StartType::OnDemand,
         {kStoppedAudit}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingLog log;
        bool changed = false;
        ASSERT_EQ(config.apply(c.port, c.run, changed, log), S_OK);
        EXPECT_TRUE(changed);
        // Only a start is waited for; after clearing the box the service must already be stopped
        // when apply returns.
        if (c.run)
            svc::waitWhileStartPending(kReceiverServiceName, std::chrono::seconds(30));
        EXPECT_EQ(state(), c.state);
        EXPECT_EQ(startType(), c.type);
        EXPECT_EQ(config.running(), c.run);
        EXPECT_EQ(log.audits, c.audits);
        EXPECT_TRUE(log.reports.empty());
        EXPECT_EQ(storedPort(), port_);
    }
}

// A port that is no number from 1 to 65535 changes nothing while the box is set; with the
// box clear the edit is off and its text is left alone.
TEST_F(ReceiverConfigTest, ABadPortIsReportedAndChangesNothing)
{
    installAndStart();
    const std::uint32_t before = processId();
    ReceiverConfig config;
    config.load();
    // One text for each way to fail: a letter among the digits, nothing at all, one below the
    // range, one above it, and 2 to the power of 32, which would become 0 if it were cut to 32
    // bits.
    for (const std::u16string_view text : {u"44a5", u"", u"0", u"65536", u"4294967296"}) {
        SCOPED_TRACE(kv::text::utf16ToUtf8(text));
        RecordingLog log;
        // Starts as true so that the false expected below can only come from apply.
        bool changed = true;
        EXPECT_EQ(config.apply(text, true, changed, log), E_FAIL);
        EXPECT_FALSE(changed);
        EXPECT_EQ(log.reports.size(), 1u);
        EXPECT_TRUE(log.audits.empty());
        EXPECT_EQ(storedPort(), port_);
        EXPECT_EQ(processId(), before);
    }
    RecordingLog log;
    bool changed = false;
    // The same text that failed above is now accepted, because with the box clear only the stop is
    // carried out. The stored port stays as it was and only the stop is audited.
    EXPECT_EQ(config.apply(u"44a5", false, changed, log), S_OK);
    EXPECT_TRUE(changed);
    EXPECT_EQ(state(), svc::State::Stopped);
    EXPECT_EQ(storedPort(), port_);
    EXPECT_EQ(log.audits, std::vector<std::u16string>{kStoppedAudit});
}

// Registered without its service: starting fails, which is reported and not audited.
TEST_F(ReceiverConfigTest, AServiceThatCannotStartIsReportedNotAudited)
{
    // This switch registers the receiver, so receiverInstalled is true, but creates no service
    // that could be started.
    ASSERT_EQ(runProgram("-RegServer"), 0);
    ASSERT_TRUE(receiverInstalled());
    ReceiverConfig config;
    config.load();
    RecordingLog log;
    bool changed = false;
    EXPECT_EQ(config.apply(text(port_), true, changed, log), E_FAIL);
    // The flag is true although apply returns E_FAIL, so a caller must not take one from the
    // other.
    EXPECT_TRUE(changed);
    EXPECT_FALSE(config.running());
    EXPECT_TRUE(log.audits.empty());
    ASSERT_EQ(log.reports.size(), 1u);
    EXPECT_NE(log.reports[0].find(u"could not be started"), std::u16string::npos);
}

TEST(ReceiverPort, ParsesWhatTheEditHolds)
{
    // parsePort only asks for an unsigned 32-bit number, with spaces around it allowed. 70000
    // therefore parses here, and it is apply that refuses numbers above 65535. The largest
    // accepted value is 4294967295; one more gives nothing.
    const struct {
        std::u16string_view text;
        std::optional<std::uint32_t> port;
    } cases[] = {
        {u"4445", 4445},     {u" 80 ", 80}, {u"70000", 70000}, {u"4294967295", 4294967295u},
        {u"4294967296", {}}, {u"", {}},     {u"-1", {}},       {u"44a5", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parsePort(c.text), c.port) << kv::text::utf16ToUtf8(c.text);
}

TEST(ReceiverInstalled, OnlyWithTheAppIdKey)
{
    // With an empty machine root there is neither a registration nor a stored port, so load must
    // fall back to the default port and a clear box.
    kv::testing::TempMachineRoot root;
    EXPECT_FALSE(receiverInstalled());
    ReceiverConfig config;
    config.load();
    EXPECT_EQ(config.port(), kDefaultReceiverPort);
    EXPECT_FALSE(config.running());
}

}  // namespace
}  // namespace kv::diagnostics::config
