// The CE receiver page as a user drives it, against the real receiver service: a new port
// typed while the service runs restarts it on that port; the box cleared stops it.
#include "Diagnostics/config/ConfigPages.h"
#include "platform/testing/TestApplication.h"
#include "Diagnostics/config/ConfigServices.h"
#include "Diagnostics/receiver/tests/ReceiverFixture.h"
#include "platform/ui/ProcessPrompts.h"
#include "platform/ui/ScriptedPromptService.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QRect>
#include <QTest>

namespace kv::diagnostics::config {
namespace {

using kv::diagnostics::testing::record;
using kv::diagnostics::testing::Sender;
namespace svc = kv::service;

void ensureApplication() { kv::testing::testApplication(); }

// Sets up a page in a real parent widget, with scripted prompts and an audit hook that collects
// texts in audits_. A test brings the service into its starting state first and then calls
// openPage(), which finds the widgets the test drives.
class CeReceiverPage : public kv::diagnostics::testing::ReceiverFixture {
protected:
    CeReceiverPage()
    {
        kv::ui::setProcessPrompts(prompts_, nullptr);
        // The hook captures this, so the destructor has to remove it before audits_ goes away.
        setConfigAudit([this](const std::u16string& text) { audits_.push_back(text); });
    }
    ~CeReceiverPage() override
    {
        // page_ is null if a test ended before openPage() made the page. Deactivating comes first,
        // while the parent widget, the prompts and the audit hook are still in place.
        if (page_)
            page_->Deactivate();
        kv::ui::setProcessPrompts(nullptr, nullptr);
        setConfigAudit(nullptr);
    }

    void openPage()
    {
        page_ = kv::com::make<CEReceiverPPG>();
        ASSERT_EQ(page_->Activate(&parent_, QRect(0, 0, 420, 300), FALSE), S_OK);
        ASSERT_EQ(page_->Show(TRUE), S_OK);
        parent_.show();
        // The widgets' object names are their control ids as text, and they can be found once
        // Activate has put the page under parent_.
        portEdit_ = parent_.findChild<QLineEdit*>("255");
        runningBox_ = parent_.findChild<QCheckBox*>("229");
        ASSERT_TRUE(portEdit_ && runningBox_);
    }

    // Lets a test tell a restart from a service that simply kept running, as both end in the state
    // Running.
    static std::uint32_t processId()
    {
        kv::registry::Key key;
        std::uint32_t pid = 0;
        kv::registry::Key::open(kv::registry::Hive::LocalMachine,
                                "SYSTEM\\CurrentControlSet\\Services\\" + std::string(kReceiverServiceName), key);
        key.getDword("ProcessId", pid);
        return pid;
    }
    static std::pair<svc::State, svc::StartType> service()
    {
        svc::State state{};
        svc::StartType type{};
        svc::queryService(kReceiverServiceName, state);
        svc::queryStartType(kReceiverServiceName, type);
        return {state, type};
    }

    // Members are initialized in the order of declaration, so this has to stay above parent_: Qt
    // needs the application object before the first QWidget is made.
    const bool application_ = (ensureApplication(), true);
    std::shared_ptr<kv::ui::ScriptedPromptService> prompts_ = std::make_shared<kv::ui::ScriptedPromptService>();
    std::vector<std::u16string> audits_;
    QWidget parent_;
    kv::com::ComPtr<CEReceiverPPG> page_;
    QLineEdit* portEdit_ = nullptr;
    QCheckBox* runningBox_ = nullptr;
};

TEST_F(CeReceiverPage, ANewPortWhileRunningRestartsTheServiceThere)
{
    installAndStart();
    const std::uint32_t before = processId();
    openPage();
    ASSERT_TRUE(runningBox_->isChecked());
    ASSERT_EQ(portEdit_->text().toStdString(), std::to_string(port_));
    ASSERT_TRUE(portEdit_->isEnabled());

    const std::uint16_t second = kv::diagnostics::testing::freeUdpPort();
    // With the old port selected, the typed digits replace it instead of being added to it.
    portEdit_->selectAll();
    QTest::keyClicks(portEdit_, QString::number(second));
    ASSERT_EQ(page_->IsPageDirty(), S_OK);
    ASSERT_EQ(page_->Apply(), S_OK);
    EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
    // Apply may return while the service is still starting, so the test waits before it looks at
    // the process and sends to the port.
    ASSERT_EQ(svc::waitWhileStartPending(kReceiverServiceName, std::chrono::seconds(30)), svc::State::Running);
    EXPECT_NE(processId(), before);
    EXPECT_EQ(service(), std::make_pair(svc::State::Running, svc::StartType::Automatic));
    // Sent to the new port, so the record's arrival proves that the restarted service listens
    // there and not just that the registry value changed.
    send(kv::diagnostics::testing::datagram(2, 1, {record(u"typed port")}), Sender::Python, second);
    EXPECT_TRUE(waitAtT("typed port"));
    // One audit, for the port: the service ran before and after, so the restart is no change of
    // the running state and is not audited.
    EXPECT_EQ(audits_.size(), 1u);
    EXPECT_TRUE(prompts_->shown().empty());
}

TEST_F(CeReceiverPage, TheBoxClearedWhileRunningStopsTheService)
{
    installAndStart();
    openPage();
    runningBox_->click();
    EXPECT_FALSE(portEdit_->isEnabled());
    ASSERT_EQ(page_->Apply(), S_OK);
    // No wait is needed here, because applying a stop returns success only after the service has
    // stopped or can no longer be queried.
    EXPECT_EQ(service(), std::make_pair(svc::State::Stopped, svc::StartType::OnDemand));
    EXPECT_EQ(audits_, (std::vector<std::u16string>{
                           u"Diagnostics configuration changed: the CE receiver service is now stopped."}));

    // Set again: started, automatic.
    runningBox_->click();
    // The same page is used again, so this also checks that it took note of the stop. If it still
    // believed the service to be running, it would find nothing to change and not start it.
    ASSERT_EQ(page_->Apply(), S_OK);
    EXPECT_EQ(svc::waitWhileStartPending(kReceiverServiceName, std::chrono::seconds(30)), svc::State::Running);
    EXPECT_EQ(service(), std::make_pair(svc::State::Running, svc::StartType::Automatic));
}

}  // namespace
}  // namespace kv::diagnostics::config
