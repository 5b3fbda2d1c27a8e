// The multiplexor in this process, reached through a log manager over the transport.
#include "Diagnostics/core/QVXDiagnosticAdaptor.h"
#include "Diagnostics/mux/ObDiagMuxController.h"
#include "Diagnostics/mux/tests/MuxFixture.h"
#include "platform/security/SecurityProvider.h"
#include "platform/text/Utf.h"
#include "platform/threads/NamedLock.h"

namespace kv::diagnostics::testing {
namespace {

using kv::com::ComPtr;
using kv::com::Variant;

class Mux : public MuxFixture {
protected:
    // Returns void because the ASSERT_ macros can only leave a void function. The multiplexor is
    // created by a direct call to Create and kept in controller_, while the tests log through
    // manager_ and log_. Tests put their adaptors and the adaptors' settings in the registry
    // before calling this.
    void start()
    {
        ASSERT_EQ(mux::CObDiagMuxController::Create(nullptr, IID_IUnknown, controller_.putVoid()), S_OK);
        manager_ = kv::com::make<CQVXDiagnosticLogMgr>();
        ComPtr<IQVXDiagnosticLog> log;
        ASSERT_EQ(manager_->CreateQVXDiagnosticLog(nullptr, nullptr, log.put()), S_OK);
        ASSERT_EQ(log.as(log_), S_OK);
    }

    // The defaults, severity 4 and audience 4, make an information item for engineers. Severities
    // are bits: 1 error, 2 warning, 4 information, 8 audit.
    ComPtr<IQVXDiagnosticLogItemEx> build(const std::u16string& text, LONG severity = 4, LONG audience = 4)
    {
        ComPtr<IQVXDiagnosticLogItemEx> item;
        EXPECT_EQ(log_->BuildItemEx(nullptr, nullptr, static_cast<QVXDiagSeverity>(severity),
                                    static_cast<QVXDiagAudience>(audience), 0, Variant(std::u16string_view(text)),
                                    nullptr, nullptr, nullptr, item.put()),
                  S_OK);
        return item;
    }

    // VARIANT_TRUE makes the call wait for the multiplexor's answer, so the result is the
    // adaptors' combined one and their records can be read as soon as it returns.
    HRESULT logSync(IQVXDiagnosticLogItemEx* item, ULONG timeout = 30000)
    {
        return log_->LogThisItemEx(item, VARIANT_TRUE, timeout);
    }

    // Tests expect 0.0 here after logging, whether the answer came or the wait timed out: the
    // caller's own item gets no date.
    static DATE dateOf(IQVXDiagnosticLogItemEx* item)
    {
        kv::com::Bstr field(u"datetime");
        Variant v;
        item->GetParam(field.get(), &v);
        return v.date;
    }

    ComPtr<IUnknown> controller_;
    ComPtr<CQVXDiagnosticLogMgr> manager_;
    ComPtr<IQVXDiagnosticLogEx> log_;
};

TEST_F(Mux, NoAdaptorsAnswersSFalse)
{
    start();
    // S_FALSE says that no adaptor took the item; it is not a failure.
    EXPECT_EQ(logSync(build(u"nobody").get()), S_FALSE);
}

// Items nobody waits for, with and without awaited ones between them, reach the adaptors
// in the order logged, each with its user fields filled in; an awaited item returns only
// once those before it are delivered.
TEST_F(Mux, OneWayItemsArriveInOrderWithTheirUserFieldsBeforeTheAwaitedOnesAfterThem)
{
    addAdaptor("A", CLSID_TestAdaptorA);
    addAdaptor("B", CLSID_TestAdaptorB);
    start();
    // o: one-way, a: awaited.
    const std::string patterns[] = {"a", "oa", "ooooooooooa", "oaoaoooa", std::string(600, 'o') + "a"};
    // Kept across all patterns, so the counts and the final order check cover the whole run: after
    // "a" and "oa" each adaptor must hold 1 + 2 = 3 records.
    std::vector<std::string> logged;
    for (const auto& pattern : patterns) {
        for (const char step : pattern) {
            const std::string text = "item-" + std::to_string(logged.size());
            auto item = build(kv::text::utf8ToUtf16(text));
            if (step == 'a') {
                ASSERT_EQ(logSync(item.get()), S_OK) << pattern;
            } else {
                ASSERT_EQ(log_->LogThisItemEx(item.get(), VARIANT_FALSE, 0), S_OK) << pattern;
            }
            logged.push_back(text);
        }
        // Each pattern ends with an awaited item, so everything logged before it has been
        // delivered by now and the records can be counted without polling.
        for (const char* name : {"A", "B"})
            ASSERT_EQ(records(name).size(), logged.size()) << pattern << " " << name;
    }
    for (const char* name : {"A", "B"}) {
        const auto r = records(name);
        for (std::size_t i = 0; i < logged.size(); ++i) {
            EXPECT_EQ(r[i][0], logged[i]) << name;
            EXPECT_FALSE(r[i][3].empty()) << name << " " << i;  // user name
            EXPECT_FALSE(r[i][4].empty()) << name << " " << i;  // its description
        }
    }
}

// A stream that holds no item fails alone: the items before and after it arrive.
TEST_F(Mux, AStreamThatHoldsNoItemFailsAlone)
{
    addAdaptor("A", CLSID_TestAdaptorA);
    start();
    ComPtr<IObDiagMuxController> typed;
    ASSERT_EQ(controller_.as(typed), S_OK);
    // The concrete class is needed to hand messages straight to TakeItems, past the transport,
    // since a log would not produce the broken bodies used below.
    auto* controller = static_cast<mux::CObDiagMuxController*>(typed.get());
    auto itemMessage = [&](std::vector<std::uint8_t> body) {
        kv::transport::Message m;
        setIntProperty(m, kMsgTypeProperty, static_cast<std::int32_t>(MsgType::Item));
        m.body() = std::move(body);
        return m;
    };
    // The bytes an item saves itself to, which is what the body of an item message carries.
    auto streamOf = [&](const std::u16string& text) {
        auto item = build(text);
        std::vector<std::uint8_t> bytes;
        EXPECT_EQ(ItemImplementation(item.get())->SaveBytes(bytes), S_OK);
        return bytes;
    };
    // Half a stream starts like a real item and then ends early, whereas the three bytes below are
    // too short from the outset; both ways of failing are covered.
    auto cut = streamOf(u"cut short");
    cut.resize(cut.size() / 2);
    std::vector<kv::transport::Message> messages{itemMessage(streamOf(u"before")), itemMessage(cut),
                                                 itemMessage({1, 2, 3}), itemMessage(streamOf(u"after"))};
    // All four messages count as taken, also the two that hold no item: the return value says
    // nothing about delivery.
    EXPECT_EQ(controller->TakeItems(std::span<kv::transport::Message>(messages)), messages.size());
    ASSERT_EQ(logSync(build(u"last").get()), S_OK);  // queued behind them
    const auto r = records("A");
    // Two good streams out of four, plus the awaited item.
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0][0], "before");
    EXPECT_EQ(r[1][0], "after");
    EXPECT_EQ(r[2][0], "last");
}

// a and b are what the two adaptors answer for the item; expected is what the caller of
// LogThisItemEx gets.
struct CombinedCase {
    HRESULT a, b, expected;
};

class MuxCombined : public Mux, public ::testing::WithParamInterface<CombinedCase> {};

// One adaptor's failure does not keep the item from the other: each must have exactly one record
// in every case.
TEST_P(MuxCombined, SynchronousResultCombinesAdaptors)
{
    addAdaptor("A", CLSID_TestAdaptorA, static_cast<std::uint32_t>(GetParam().a));
    addAdaptor("B", CLSID_TestAdaptorB, static_cast<std::uint32_t>(GetParam().b));
    start();
    auto item = build(u"combined");
    EXPECT_EQ(logSync(item.get()), GetParam().expected);
    EXPECT_EQ(dateOf(item.get()), 0.0);
    EXPECT_EQ(records("A").size(), 1u);
    EXPECT_EQ(records("B").size(), 1u);
}

// A failure wins over S_OK and S_FALSE, whichever adaptor it comes from, and keeps its own code:
// E_ACCESSDENIED with S_FALSE gives E_ACCESSDENIED. S_OK wins over S_FALSE, which is left only
// when both adaptors answer it.
INSTANTIATE_TEST_SUITE_P(Results, MuxCombined,
                         ::testing::Values(CombinedCase{S_OK, E_FAIL, E_FAIL}, CombinedCase{E_FAIL, S_OK, E_FAIL},
                                           CombinedCase{E_ACCESSDENIED, S_FALSE, E_ACCESSDENIED},
                                           CombinedCase{S_FALSE, S_OK, S_OK}, CombinedCase{S_FALSE, S_FALSE, S_FALSE}));

// startResult is what the adaptor's Start returns, and errorRecord whether ObDiag must then hold a
// record about it.
struct UnusableCase {
    const char* what;
    CLSID clsid;
    HRESULT startResult;
    bool errorRecord;
};

// GoogleTest finds this overload by argument-dependent lookup and names a failing case by its text
// instead of dumping the struct's bytes.
void PrintTo(const UnusableCase& c, std::ostream* os)
{
    *os << c.what;
}

class MuxUnusableAdaptor : public Mux, public ::testing::WithParamInterface<UnusableCase> {};

// An adaptor that cannot be created or fails Start leaves one error record in ObDiag;
// one that declines (S_FALSE) or runs leaves none.
TEST_P(MuxUnusableAdaptor, LeavesOneErrorRecord)
{
    const UnusableCase& c = GetParam();
    installObDiag();
    addAdaptor("A", c.clsid);
    // Must be written before start(): the test adaptor reads its key once, in its constructor.
    testAdaptorKey(c.clsid).setDword("StartResult", static_cast<std::uint32_t>(c.startResult));
    start();
    // The answer comes after the destination thread has dealt with its adaptor.
    EXPECT_EQ(logSync(build(u"after start").get()), c.errorRecord || c.startResult == S_FALSE ? S_FALSE : S_OK);
    const auto records = obDiagRecords();
    if (!c.errorRecord) {
        EXPECT_TRUE(records.empty());
        return;
    }
    ASSERT_EQ(records.size(), 1u);
    const auto& r = records[0];
    EXPECT_EQ(r.sourceName, u"OrbisynDiagnostics");
    EXPECT_EQ(r.eventType, kv::eventlog::EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(r.eventCategory, 3);
    EXPECT_EQ(r.eventId, 0x01FF03E9u);
    EXPECT_EQ(r.strings, std::vector<std::u16string>{u"The diagnostics adaptor "
                                                     + kv::text::utf8ToUtf16(kv::com::toRegistryForm(c.clsid))
                                                     + u" could not be created or started; it receives no messages."});
    // Records of logged items carry the item's stream as data. This one has none, so LocalReader
    // reports it as holding no log item.
    EXPECT_TRUE(r.data.empty());
}

// Must stay a class that nothing registers, since the first case below depends on its creation
// failing.
constexpr CLSID kNotRegistered = kv::com::guid("5D0C7B2E-91A4-4F36-8E25-6B1F0A9C3D47");

// Only the last case leaves a running adaptor, so only there does the item logged after the start
// answer S_OK. The other three answer S_FALSE, just as when no adaptor is configured; the error
// record is what tells a broken adaptor from one that declined.
INSTANTIATE_TEST_SUITE_P(
    Adaptors, MuxUnusableAdaptor,
    ::testing::Values(UnusableCase{"class not registered", kNotRegistered, S_OK, true},
                      UnusableCase{"Start fails", CLSID_TestAdaptorA, E_ACCESSDENIED, true},
                      UnusableCase{"Start declines", CLSID_TestAdaptorA, S_FALSE, false},
                      UnusableCase{"Start succeeds", CLSID_TestAdaptorA, S_OK, false}));

// Both ends are checked: the caller's item after the answer, and the line the adaptor wrote, whose
// column 3 is the user name.
TEST_F(Mux, UserFieldsAreFilledAndTheAnswerRefillsTheCallersItem)
{
    addAdaptor("A", CLSID_TestAdaptorA);
    start();
    auto item = build(u"who");
    ASSERT_EQ(logSync(item.get()), S_OK);
    kv::com::Bstr field(u"userdescription");
    Variant description;
    item->GetParam(field.get(), &description);
    EXPECT_EQ(description.vt, VT_BSTR);  // filled in by the multiplexor, copied back
    const auto r = records("A");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FALSE(r[0][3].empty());
}

TEST_F(Mux, TimeOutZeroGivesPendingAtOnceAndTheLateAnswerIsDropped)
{
    addAdaptor("A", CLSID_TestAdaptorA);
    // The adaptor takes and releases this lock at the start of each LogItem, so whoever holds it
    // stalls delivery.
    testAdaptorKey(CLSID_TestAdaptorA).setString("Gate", "mux-test-gate");
    start();
    auto late = build(u"late");
    {
        // Holding the gate before logging rules out an answer that arrives in time by luck. The
        // end of the scope lets the adaptor go on.
        kv::threads::NamedLock gate("mux-test-gate");
        gate.lock();
        EXPECT_EQ(logSync(late.get(), 0), E_PENDING);
        EXPECT_EQ(dateOf(late.get()), 0.0);
    }
    // Items of one connection are answered in order: this answer comes after the late one.
    auto next = build(u"next");
    EXPECT_EQ(logSync(next.get()), S_OK);
    kv::com::Bstr field(u"userdescription");
    Variant untouched;
    late->GetParam(field.get(), &untouched);
    // The multiplexor fills this field and an answer normally copies it back, as the test above
    // shows; still empty means that the late answer did not touch the item after its caller had
    // stopped waiting.
    EXPECT_EQ(untouched.vt, VT_EMPTY);
    // The time-out ends only the caller's wait: the late item is still delivered.
    EXPECT_EQ(records("A").size(), 2u);
}

TEST_F(Mux, ChainWhoseMiddleItemAloneIsRoutedDeliversOneCopyOfIt)
{
    addAdaptor("A", CLSID_TestAdaptorA);
    kv::registry::Key adaptor;
    kv::registry::Key::open(kv::registry::Hive::LocalMachine, std::string(kDiagnosticsKey) + "\\Adaptors\\A", adaptor);
    // One severity mask for each audience bit: audience 4 is the third bit, so the third entry
    // applies to the items of build(). Its 2 lets only severity 2 through.
    adaptor.setValue("RoutingMask", routingMaskValue({0, 0, 2, 0}));  // engineers: warnings only
    start();
    // Against the mask 2, severities 1 and 4 give 0 and only the middle item's 2 matches.
    auto top = build(u"top", 1), middle = build(u"middle", 2), bottom = build(u"bottom", 4);
    ASSERT_EQ(middle->SetChild(bottom.get()), S_OK);
    ASSERT_EQ(top->SetChild(middle.get()), S_OK);
    EXPECT_EQ(logSync(top.get()), S_OK);
    const auto r = records("A");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0][0], "middle");
    // Column 5 is the number of children: the delivered copy has lost the bottom item, which was
    // not routed.
    EXPECT_EQ(r[0][5], "0");
}

TEST_F(Mux, RoutingChangeWritesTheMaskAndTheRunningMultiplexorUsesIt)
{
    addAdaptor("A", CLSID_TestAdaptorA);
    start();
    ComPtr<IEnumVARIANT> adaptors;
    ASSERT_EQ(manager_->GetAdaptorInfo(nullptr, adaptors.put()), S_OK);
    Variant element;
    ULONG fetched = 0;
    // Only one adaptor is configured, so the first element is A.
    ASSERT_EQ(adaptors->Next(1, &element, &fetched), S_OK);
    ComPtr<IQVXDiagnosticAdaptor> adaptor;
    ASSERT_EQ(element.punkVal->QueryInterface(IQVXDiagnosticAdaptor::kIid, adaptor.putVoid()), S_OK);
    // Severity 3 is 1 | 2, errors and warnings.
    EXPECT_EQ(adaptor->SetMsgCategoryEnableFlags(QVXDiagAudience_Eng, static_cast<QVXDiagSeverity>(3)), S_OK);

    kv::registry::Key key;
    kv::registry::Value mask;
    kv::registry::Key::open(kv::registry::Hive::LocalMachine, std::string(kDiagnosticsKey) + "\\Adaptors\\A", key);
    ASSERT_EQ(key.getValue("RoutingMask", mask), 0);
    // The last four bytes are the severity masks by audience. Only the engineers' byte becomes 3;
    // the others stay 15, which is all four severities.
    EXPECT_EQ(mask.data, (std::vector<std::uint8_t>{1, 15, 15, 3, 15}));

    // An item that the mask holds back still answers S_OK (4 & 3 is 0), so the result cannot show
    // the routing and the records below must. The error passes, as 1 & 3 is 1.
    EXPECT_EQ(logSync(build(u"info for engineers", 4, 4).get()), S_OK);
    EXPECT_EQ(logSync(build(u"error for engineers", 1, 4).get()), S_OK);
    bool info = false, error = false;
    for (const auto& r : records("A")) {
        info |= r[0] == "info for engineers";
        error |= r[0] == "error for engineers";
    }
    EXPECT_FALSE(info);
    EXPECT_TRUE(error);
}

TEST_F(Mux, AllowCeWrittenByAnotherProcessIsSeen)
{
    addAdaptor("A", CLSID_TestAdaptorA);
    start();
    auto ce = build(u"from a device");
    kv::com::Bstr mark(u"ce_based_message");
    ASSERT_EQ(ce->PutParam(mark.get(), Variant(true)), S_OK);
    ASSERT_EQ(logSync(ce.get()), S_OK);
    // Without AllowCE a marked item is answered with S_OK but does not reach the adaptor.
    ASSERT_TRUE(records("A").empty());

    const auto reg = root_.path() / "allow.reg";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the import reads it.
    std::ofstream(reg) << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\" << kDiagnosticsKey << "\\Adaptors\\A]\r\n"
                       << "\"AllowCE\"=dword:00000001\r\n";
    // A separate process makes the change, so nothing in this process can tell the multiplexor of
    // it directly.
    ASSERT_EQ(std::system(("\"" + (kv::testing::buildBinFolder() / "kvreg").string() + "\" import \"" + reg.string() + "\"").c_str()), 0);
    // The multiplexor follows the key's change notification; each try is a round trip.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (records("A").empty() && std::chrono::steady_clock::now() < end) {
        // The answer refills the caller's item, so the mark is set anew and each try is sure to
        // carry it.
        ASSERT_EQ(ce->PutParam(mark.get(), Variant(true)), S_OK);
        ASSERT_EQ(logSync(ce.get()), S_OK);
    }
    EXPECT_FALSE(records("A").empty());
}

// Gives a text for every location, so that the policy value alone decides whether auditing is on.
class EveryLocationAudited : public AuditDirectory {
public:
    std::optional<std::u16string> AuditedLocationText(std::u16string_view, std::u16string_view) override
    {
        return std::u16string(u"directory");
    }
};

struct AuditChainCase {
    const char* what;
    std::vector<LONG> severities;  // from the top of the chain down
    bool auditing;
    std::vector<std::string> logged;  // message and number of children; empty: nothing
};

void PrintTo(const AuditChainCase& c, std::ostream* os)
{
    *os << c.what;
}

class MuxAuditChain : public Mux, public ::testing::WithParamInterface<AuditChainCase> {
protected:
    // Auditing as the security provider's policies for an audited location say.
    void setAuditing(bool on)
    {
        kv::registry::Key policies;
        kv::registry::Key::create(kv::registry::Hive::LocalMachine,
                                  std::string(kv::security::kProviderKey) + "\\$Policies\\$SystemPolicies\\$AuditPolicies",
                                  policies);
        policies.setDword("AuditingEnabled", on ? 1 : 0);
        // The audit directory, Init and AuditingEnabled() are reached through the implementation
        // class, not through the interface held in log_.
        auto* log = dynamic_cast<CQVXDiagnosticLog*>(log_.get());
        ASSERT_NE(log, nullptr);
        log->SetAuditDirectory(std::make_shared<EveryLocationAudited>());
        ASSERT_EQ(log->Init(kv::com::Bstr(u"{4C1D7A52-3E8B-4F60-9A17-2B5E8C0D9F34}").get(), nullptr), S_OK);
        // The item itself is dropped: an item of severity 8 is built only to make the log read the
        // policies, so this comes before the check of AuditingEnabled().
        build(u"reads the policies", 8);
        ASSERT_EQ(log->AuditingEnabled(), on);
    }
};

TEST_P(MuxAuditChain, AuditItemsFollowThePolicies)
{
    const AuditChainCase& c = GetParam();
    addAdaptor("A", CLSID_TestAdaptorA);
    start();
    setAuditing(c.auditing);
    std::vector<ComPtr<IQVXDiagnosticLogItemEx>> chain;
    // Each item's message is its place in the chain, so a record "1" is the second item from the
    // top.
    for (std::size_t i = 0; i < c.severities.size(); ++i)
        chain.push_back(build(kv::text::utf8ToUtf16(std::to_string(i)), c.severities[i]));
    // Links from the bottom up: for three items, 2 goes under 1 and then 1 under 0. Each case
    // needs at least one severity, as the unsigned size() - 1 would wrap on an empty chain.
    for (std::size_t i = chain.size() - 1; i > 0; --i)
        ASSERT_EQ(chain[i - 1]->SetChild(chain[i].get()), S_OK);
    // S_OK is expected even where auditing is off and nothing of the chain is left to log.
    EXPECT_EQ(logSync(chain[0].get()), S_OK);
    EXPECT_EQ(dateOf(chain[0].get()), 0.0);
    const auto r = records("A");
    if (c.logged.empty()) {
        EXPECT_TRUE(r.empty());
    } else {
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0][0], c.logged[0]);
        EXPECT_EQ(r[0][5], c.logged[1]);
    }
}

// With auditing off, Audit items are taken out and the rest closes up. {8, 2, 4} loses its top, so
// item 1 is logged with one child; {2, 8, 4} loses its middle, so item 0 keeps item 2 as its
// child. With auditing on, {8, 2} stays whole: item 0 with one child.
INSTANTIATE_TEST_SUITE_P(
    Chains, MuxAuditChain,
    ::testing::Values(AuditChainCase{"off: the Warning below stands for the chain", {8, 2, 4}, false, {"1", "1"}},
                      AuditChainCase{"off: only Audit items log nothing", {8, 8}, false, {}},
                      AuditChainCase{"off: Audit children are removed", {2, 8, 4}, false, {"0", "1"}},
                      AuditChainCase{"off: a chain of Audit children goes", {2, 8, 8}, false, {"0", "0"}},
                      AuditChainCase{"on: the chain is logged whole", {8, 2}, true, {"0", "1"}}));

}  // namespace
}  // namespace kv::diagnostics::testing
