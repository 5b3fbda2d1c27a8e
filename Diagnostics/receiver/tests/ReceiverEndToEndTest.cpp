// The receiver service end to end: datagrams from socat and python3 on the loopback reach
// the adaptors through the log core and the multiplexor with the CE mark; the service is
// installed, started, stopped and queried through the service layer.
#include "Diagnostics/Src/QVXDiagnosticTaps/QvxNativeLogIds.h"
#include "Diagnostics/receiver/tests/ReceiverFixture.h"
#include "platform/text/Utf.h"

namespace kv::diagnostics::testing {
namespace {

using kv::com::Bstr;
using kv::com::ComPtr;
using kv::com::Variant;

class Receiver : public ReceiverFixture {};

// Sends well-formed and malformed datagrams to one running service and compares the full list of
// messages that arrive, so an extra message fails the test as much as a missing one.
TEST_F(Receiver, DatagramCasesFromRealSenders)
{
    installAndStart();
    // Changes only S; datagram() still derives L from the real payload. The record after it could
    // thus be reached through L, and its absence shows that the reader stops instead of skipping
    // on.
    const auto withS = [](std::u16string_view message, std::uint16_t size) {
        auto r = record(message);
        r.size = size;
        return r;
    };
    // S and L match these eight bytes, so the reader hands them over and it is the item's Load
    // that refuses them.
    const auto garbage = CeRecord{{0x02, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x7F}, {}, {}, 0};
    // Ten bytes lie between this payload and the next record. i2 is found only if the reader
    // advances by L and not by S.
    auto padded = record(u"i1");
    padded.padding = 10;
    // One byte over the limit of 2000, with a complete record f1 at its front. Reading the part
    // that fits would log f1, so its absence shows that the whole datagram is dropped.
    auto oversized = datagram(2, 1, {record(u"f1")});
    oversized.resize(2001, 0);
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        Sender sender;
    } cases[] = {
        {"two records, in order", datagram(2, 2, {record(u"a1"), record(u"a2")}), Sender::Socat},
        {"count 3 with 2 present", datagram(2, 3, {record(u"b1"), record(u"b2")}), Sender::Python},
        {"a size S past the end: that record and the rest",
         datagram(2, 3, {record(u"c1"), withS(u"c2", 1900), record(u"c3")}), Sender::Socat},
        {"type 1", datagram(1, 1, {record(u"d1")}), Sender::Python},
        {"type 3", datagram(3, 1, {record(u"e1")}), Sender::Socat},
        {"count 0", datagram(2, 0, {record(u"e2")}), Sender::Python},
        {"empty datagram", {}, Sender::Python},
        {"2001 bytes", oversized, Sender::Socat},
        {"a header cut short", {0x00, 0x02, 0x00}, Sender::Python},
        {"a payload that is no item: the records before it",
         datagram(2, 3, {record(u"g1"), garbage, record(u"g3")}), Sender::Socat},
        {"no station name", datagram(2, 1, {record(u"h1")}), Sender::Python},
        {"a station name", datagram(2, 1, {record(u"h2")}, u"STATION-SIM-1-16"), Sender::Socat},
        {"L beyond the payload", datagram(2, 2, {padded, record(u"i2")}), Sender::Python},
        {"L of 2^32-1", datagram(2, 2, {[] { auto r = record(u"j1"); r.length = 0xFFFFFFFF; return r; }(), record(u"j2")}),
         Sender::Socat},
    };
    // Each send waits for its sender process to end, which keeps the datagrams in the order of the
    // table.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        send(c.bytes, c.sender);
    }
    // One thread handles the datagrams in order, so once the marker is at T, the earlier ones are
    // finished and a message not there by now was dropped. It also shows that the malformed ones
    // did not end the loop.
    send(datagram(2, 1, {record(u"marker")}), Sender::Python);
    ASSERT_TRUE(waitAtT("marker"));
    // c1, g1 and j1 arrive without their followers: S runs past the end after c1, the load fails
    // after g1, and j1's L moves the offset beyond the datagram. b1 and b2 arrive although the
    // count says 3.
    EXPECT_EQ(messagesAtT(), (std::vector<std::string>{"a1", "a2", "b1", "b2", "c1", "g1", "h1", "h2", "i1", "i2",
                                                       "j1", "marker"}));

    kv::service::State state{};
    ASSERT_EQ(kv::service::queryService(kReceiverServiceName, state), kv::service::ERROR_SUCCESS);
    EXPECT_EQ(state, kv::service::State::Running);
    // Waits up to 15 seconds for the stop, so the state queried next is the final one.
    EXPECT_EQ(kv::service::stopService(kReceiverServiceName, std::chrono::seconds(15)), kv::service::ERROR_SUCCESS);
    ASSERT_EQ(kv::service::queryService(kReceiverServiceName, state), kv::service::ERROR_SUCCESS);
    EXPECT_EQ(state, kv::service::State::Stopped);
}

// The port is read when the socket is opened, so a running service keeps its old one.
TEST_F(Receiver, PortChangeTakesEffectAtTheNextStart)
{
    installAndStart();
    send(datagram(2, 1, {record(u"first port")}), Sender::Socat);
    ASSERT_TRUE(waitAtT("first port"));
    // The first service has to be gone before the new start, which otherwise would not open a
    // socket on the second port.
    ASSERT_EQ(kv::service::stopService(kReceiverServiceName, std::chrono::seconds(15)), kv::service::ERROR_SUCCESS);

    const std::uint16_t second = freeUdpPort();
    setPort(second);
    ASSERT_EQ(kv::service::startService(kReceiverServiceName), kv::service::ERROR_SUCCESS);
    ASSERT_EQ(kv::service::waitWhileStartPending(kReceiverServiceName, std::chrono::seconds(30)),
              kv::service::State::Running);
    // The port is passed explicitly because port_ still holds the first one.
    send(datagram(2, 1, {record(u"second port")}), Sender::Python, second);
    EXPECT_TRUE(waitAtT("second port"));
}

// A Port that is no REG_DWORD gives the default port.
TEST_F(Receiver, PortAsTextGivesTheDefault)
{
    kv::registry::Key key;
    kv::registry::Key::create(kv::registry::Hive::LocalMachine, kDiagnosticsKey, key);
    // Replaces the number that the fixture wrote by the same port as text. A receiver that parsed
    // the text would listen on port_ and miss the datagram sent to 4445.
    key.setString("Port", std::to_string(port_));
    installAndStart();
    send(datagram(2, 1, {record(u"on 4445")}), Sender::Socat, 4445);
    EXPECT_TRUE(waitAtT("on 4445"));
}

// The event-log adaptor takes CE items only with its AllowCE of 1. A synchronous item of
// this process, logged once T has the receiver's last item, has passed through the
// adaptor's queue after everything the receiver logged.
class ReceiverAllowCe : public ReceiverFixture, public ::testing::WithParamInterface<std::optional<std::uint32_t>> {
protected:
    // Runs after the fixture's constructor and before the service starts, so the adaptor's setting
    // is in place when the first item comes.
    ReceiverAllowCe()
    {
        EXPECT_EQ(kv::testing::registerBuiltLibraries({"QVXDiagnosticsNative.so"}), "");
        auto native = adaptorKey(kNativeAdaptorKeyName);
        // An empty parameter stands for a missing value, which is a case of its own beside 0.
        if (GetParam())
            native.setDword("AllowCE", *GetParam());
        else
            native.deleteValue("AllowCE");
    }

    // Loads each event-log record back into an item and returns the message texts in order. An
    // item without a text gives an empty string, so it still shows up in the comparison.
    static std::vector<std::u16string> obDiagMessages()
    {
        std::vector<std::u16string> out;
        for (const auto& r : obDiagRecords()) {
            auto item = kv::com::make<CQVXDiagnosticLogItem>();
            EXPECT_EQ(item->LoadBytes(r.data), S_OK);
            Variant text;
            item->GetParam(Bstr(u"msgtext").get(), &text);
            out.emplace_back(text.vt == VT_BSTR ? text.bstrVal : u"");
        }
        return out;
    }
};

TEST_P(ReceiverAllowCe, CeItemsReachTheEventLogOnlyWhenAllowed)
{
    installAndStart();
    send(datagram(2, 2, {record(u"from a device"), record(u"marker")}), Sender::Socat);
    // T accepts CE items in each of the cases, so the marker arrives there even when the event-log
    // adaptor refuses it.
    ASSERT_TRUE(waitAtT("marker"));
    auto manager = kv::com::make<CQVXDiagnosticLogMgr>();
    ComPtr<IQVXDiagnosticLog> log;
    ComPtr<IQVXDiagnosticLogEx> logEx;
    ASSERT_EQ(manager->CreateQVXDiagnosticLog(nullptr, nullptr, log.put()), S_OK);
    ASSERT_EQ(log.as(logEx), S_OK);
    ComPtr<IQVXDiagnosticLogItemEx> probe;
    // Built in this process and without the CE mark, so the adaptor takes it whatever AllowCE
    // says.
    ASSERT_EQ(logEx->BuildItemEx(nullptr, nullptr, QVXDiagSeverity_Info, QVXDiagAudience_Eng, 0,
                                 Variant(std::u16string_view(u"probe")), nullptr, nullptr, nullptr, probe.put()),
              S_OK);
    ASSERT_EQ(logEx->LogThisItemEx(probe.get(), VARIANT_TRUE, 30000), S_OK);
    // The probe is in both lists: a refusal is shown by an event log that works but lacks the CE
    // items, not by an empty one.
    const std::vector<std::u16string> allowed{u"from a device", u"marker", u"probe"}, refused{u"probe"};
    // An empty optional does not equal 1, so a missing value expects the same list as 0.
    EXPECT_EQ(obDiagMessages(), GetParam() == 1u ? allowed : refused);
}

// The cases are named AllowCE1, AllowCE0 and NoAllowCE; GoogleTest needs the names to be unique
// and without spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(AllowCe, ReceiverAllowCe,
                         ::testing::Values(std::optional<std::uint32_t>(1), std::optional<std::uint32_t>(0),
                                           std::optional<std::uint32_t>()),
                         [](const auto& info) { return info.param ? "AllowCE" + std::to_string(*info.param) : std::string("NoAllowCE"); });

}  // namespace
}  // namespace kv::diagnostics::testing
