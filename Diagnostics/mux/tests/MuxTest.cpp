// The multiplexor in this process, reached through a log manager over the transport.
#include "Diagnostics/core/QVXDiagnosticAdaptor.h"
#include "Diagnostics/mux/ObDiagMuxController.h"
#include "Diagnostics/mux/tests/MuxFixture.h"
#include "platform/threads/NamedLock.h"

namespace kv::diagnostics::testing {
namespace {

using kv::com::ComPtr;
using kv::com::Variant;

class Mux : public MuxFixture {
protected:
    void start()
    {
        ASSERT_EQ(mux::CObDiagMuxController::Create(nullptr, IID_IUnknown, controller_.putVoid()), S_OK);
        manager_ = kv::com::make<CQVXDiagnosticLogMgr>();
        ComPtr<IQVXDiagnosticLog> log;
        ASSERT_EQ(manager_->CreateQVXDiagnosticLog(nullptr, nullptr, log.put()), S_OK);
        ASSERT_EQ(log.as(log_), S_OK);
    }

    ComPtr<IQVXDiagnosticLogItemEx> build(const std::u16string& text, LONG severity = 4, LONG audience = 4)
    {
        ComPtr<IQVXDiagnosticLogItemEx> item;
        EXPECT_EQ(log_->BuildItemEx(nullptr, nullptr, static_cast<QVXDiagSeverity>(severity),
                                    static_cast<QVXDiagAudience>(audience), 0, Variant(std::u16string_view(text)),
                                    nullptr, nullptr, nullptr, item.put()),
                  S_OK);
        return item;
    }

    HRESULT logSync(IQVXDiagnosticLogItemEx* item, ULONG timeout = 30000)
    {
        return log_->LogThisItemEx(item, VARIANT_TRUE, timeout);
    }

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
    EXPECT_EQ(logSync(build(u"nobody").get()), S_FALSE);
}

struct CombinedCase {
    HRESULT a, b, expected;
};

class MuxCombined : public Mux, public ::testing::WithParamInterface<CombinedCase> {};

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

INSTANTIATE_TEST_SUITE_P(Results, MuxCombined,
                         ::testing::Values(CombinedCase{S_OK, E_FAIL, E_FAIL}, CombinedCase{E_FAIL, S_OK, E_FAIL},
                                           CombinedCase{E_ACCESSDENIED, S_FALSE, E_ACCESSDENIED},
                                           CombinedCase{S_FALSE, S_OK, S_OK}, CombinedCase{S_FALSE, S_FALSE, S_FALSE}));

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
    testAdaptorKey(CLSID_TestAdaptorA).setString("Gate", "mux-test-gate");
    start();
    auto late = build(u"late");
    {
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
    EXPECT_EQ(untouched.vt, VT_EMPTY);
    EXPECT_EQ(records("A").size(), 2u);
}

TEST_F(Mux, ChainWhoseMiddleItemAloneIsRoutedDeliversOneCopyOfIt)
{
    addAdaptor("A", CLSID_TestAdaptorA);
    kv::registry::Key adaptor;
    kv::registry::Key::open(kv::registry::Hive::LocalMachine, std::string(kDiagnosticsKey) + "\\Adaptors\\A", adaptor);
    adaptor.setValue("RoutingMask", routingMaskValue({0, 0, 2, 0}));  // engineers: warnings only
    start();
    auto top = build(u"top", 1), middle = build(u"middle", 2), bottom = build(u"bottom", 4);
    ASSERT_EQ(middle->SetChild(bottom.get()), S_OK);
    ASSERT_EQ(top->SetChild(middle.get()), S_OK);
    EXPECT_EQ(logSync(top.get()), S_OK);
    const auto r = records("A");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0][0], "middle");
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
    ASSERT_EQ(adaptors->Next(1, &element, &fetched), S_OK);
    ComPtr<IQVXDiagnosticAdaptor> adaptor;
    ASSERT_EQ(element.punkVal->QueryInterface(IQVXDiagnosticAdaptor::kIid, adaptor.putVoid()), S_OK);
    EXPECT_EQ(adaptor->SetMsgCategoryEnableFlags(QVXDiagAudience_Eng, static_cast<QVXDiagSeverity>(3)), S_OK);

    kv::registry::Key key;
    kv::registry::Value mask;
    kv::registry::Key::open(kv::registry::Hive::LocalMachine, std::string(kDiagnosticsKey) + "\\Adaptors\\A", key);
    ASSERT_EQ(key.getValue("RoutingMask", mask), 0);
    EXPECT_EQ(mask.data, (std::vector<std::uint8_t>{1, 15, 15, 3, 15}));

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
    ASSERT_TRUE(records("A").empty());

    const auto reg = root_.path() / "allow.reg";
    std::ofstream(reg) << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\" << kDiagnosticsKey << "\\Adaptors\\A]\r\n"
                       << "\"AllowCE\"=dword:00000001\r\n";
    ASSERT_EQ(std::system(("\"" + (kv::testing::buildBinFolder() / "kvreg").string() + "\" import \"" + reg.string() + "\"").c_str()), 0);
    // The multiplexor follows the key's change notification; each try is a round trip.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (records("A").empty() && std::chrono::steady_clock::now() < end) {
        ASSERT_EQ(ce->PutParam(mark.get(), Variant(true)), S_OK);
        ASSERT_EQ(logSync(ce.get()), S_OK);
    }
    EXPECT_FALSE(records("A").empty());
}

}  // namespace
}  // namespace kv::diagnostics::testing
