// The view's GUI update: Finish, the Progress dialog while the control runs, the second
// identify and the Update Status dialog, then a new wizard; against the test driver.
#include "app/gui/tests/GuiFixture.h"

#include "drivers/testdriver/HeldCalls.h"

#include <QAction>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>

namespace {

using namespace kv::app::gui;
using namespace kv::app::gui::testing;
using namespace std::chrono_literals;

// What the Update Status dialog showed.
struct Status {
    std::string catalog, current, next, serial, text;
    QColor colour;
    bool closeEnabled = false;
    bool progressShown = false;
};

class ViewRun : public GuiFixture {
protected:
    void SetUp() override
    {
        GuiFixture::SetUp();
        seedRecentPath("TK_TEST", kTestRoute);
    }
    // Welcome, Catalog (TEST-1), Revision (1.2), Summary, Finish confirmed.
    void finishWizard()
    {
        ASSERT_NE(wizard(), nullptr);
        for (int expected : {kCatalogPage, kRevisionPage, kSummaryPage}) {
            wizard()->PressNext();
            ASSERT_EQ(page(), expected) << ::testing::PrintToString(prompts.takeBoxes());
        }
        prompts.answer({kAnswerYes});
        wizard()->PressFinish();
    }
    // Records the Update Status dialog when it is shown, and ends it with OK.
    void expectStatus()
    {
        status.reset();
        prompts.onDialog([this](QDialog& dialog) {
            Status s;
            s.catalog = dialog.findChild<QLineEdit*>("1020")->text().toStdString();
            s.current = dialog.findChild<QLabel*>("1021")->text().toStdString();
            s.next = dialog.findChild<QLabel*>("1022")->text().toStdString();
            s.serial = dialog.findChild<QLabel*>("1023")->text().toStdString();
            s.text = dialog.findChild<QLabel*>("1006")->text().toStdString();
            s.colour = static_cast<CUpdateStatusDlg&>(dialog).statusColour();
            s.closeEnabled = frame().closeAction()->isEnabled();
            for (QWidget* w : QApplication::topLevelWidgets())
                s.progressShown |= w->objectName() == "135" && w->isVisible();
            status = s;
            return int(QDialog::Accepted);
        });
    }
    bool waitForStatus() { return waitFor([this] { return status.has_value(); }); }

    std::optional<Status> status;
};

TEST_F(ViewRun, TheOutcomeOfEachRunIsShownAndANewWizardFollows)
{
    const std::string identity = "status 0x21\nmoreinfo 1 \"0000ABCD\"\nmoreinfocount 2\ndeviceinfo 0 u16 1\n"
                                 "deviceinfo 1 u16 12\ndeviceinfo 2 u16 54\n";
    struct Row {
        const char* name;
        std::string scenario;
        std::string catalog, current, serial;
        std::string text;
        bool green;
        std::vector<std::string> boxes;
    };
    const Row rows[] = {
        {"updated", "", "TEST-1", "1.2", "0000ABCD", "Update complete. Please verify", true, {}},
        {"the device keeps its revision", "[NVS_Identify#2]\nmoreinfo 0 \"1.1\"\n" + identity, "TEST-1", "1.1",
         "0000ABCD", "ERROR: The target device failed to report the new revision number.", false, {}},
        {"the device reports a fault", "[NVS_Identify#2]\nmoreinfo 0 \"1.2\"\ndeviceinfo 156 u8 1\n" + identity +
                                           "status 0x31\n",
         "TEST-1", "1.2", "0000ABCD", "ERROR: The target device reported a fault during programming.", false, {}},
        {"the device is not found again", "[NVS_Identify#2]\nresult 3\n", "", "N/A", "N/A",
         "ERROR: The target device failed to report the new revision number.", false, {}},
        {"out of connections", "[NVS_Update2]\nresult 7\n", "", "N/A", "N/A",
         "ERROR: Out of connections. Please exit Kelvane and try again.", false, {}},
        {"the update is refused", "[NVS_Update2]\nresult 3\n", "", "N/A", "N/A",
         "ERROR: Update to target device failed.", false, {}},
    };
    startGui();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        useScenario(row.scenario);
        diagnostics.clear();
        expectStatus();
        finishWizard();
        EXPECT_EQ(frame().windowTitle(), "Kelvane [run] - TEST-1");
        ASSERT_TRUE(waitForStatus());
        EXPECT_EQ(status->catalog, row.catalog);
        EXPECT_EQ(status->current, row.current);
        EXPECT_EQ(status->next, row.catalog.empty() ? "N/A" : "1.2");
        EXPECT_EQ(status->serial, row.serial);
        EXPECT_EQ(status->text.rfind(row.text, 0), 0u) << status->text;
        EXPECT_EQ(status->colour, row.green ? QColor(0, 255, 0) : QColor(255, 0, 0));
        EXPECT_TRUE(status->closeEnabled);
        EXPECT_FALSE(status->progressShown);
        // The started message comes with the first progress report, the outcome's last.
        ASSERT_FALSE(diagnostics.empty());
        EXPECT_EQ(diagnostics.back(), row.green ? "TEST-1 1" : "TEST-1 2");
        // After the status a new wizard starts on its Welcome page.
        ASSERT_TRUE(waitFor([&] { return wizard() != nullptr && wizard()->isVisible(); }));
        EXPECT_EQ(page(), kWelcomePage);
        EXPECT_FALSE(view().engine().IsDriverLoaded());
        prompts.takeBoxes();
    }
    EXPECT_NE(log().find("[SUCCESS] Program: "), std::string::npos) << log();
}

TEST_F(ViewRun, CloseIsGreyWhileTheUpdateRuns)
{
    kv::testdriver::HeldCalls held(root.path() / "held.sock");
    useScenario("[NVS_Transfer#1]\nhold \"" + held.socket().string() + "\"\n");
    startGui();
    expectStatus();
    finishWizard();
    std::optional<std::string> line;
    ASSERT_TRUE(waitFor([&] { // Short waits on the socket, so that the GUI thread keeps serving the control.
        return (line = held.next(20ms)).has_value(); }))
        << kv::testing::readFile(root.path() / "trace.txt");
    ASSERT_TRUE(waitFor([&] { return view().progressDialog() && view().progressDialog()->isVisible(); }));
    CProgressDlg* progress = view().progressDialog();
    EXPECT_FALSE(frame().closeAction()->isEnabled());
    EXPECT_EQ(progress->findChild<QLabel*>("1020")->text(), "TEST-1");
    EXPECT_EQ(progress->findChild<QLabel*>("1021")->text(), "1.1");
    EXPECT_EQ(progress->findChild<QLabel*>("1022")->text(), "1.2");
    EXPECT_FALSE(progress->findChild<QPushButton*>("2")->isVisible());
    // The window cannot be closed now.
    frame().close();
    EXPECT_TRUE(frame().isVisible());
    held.releaseAll();
    ASSERT_TRUE(waitForStatus());
    EXPECT_TRUE(status->closeEnabled);
    EXPECT_FALSE(status->progressShown);
    EXPECT_EQ(status->colour, QColor(0, 255, 0));
    EXPECT_EQ(view().progressDialog(), nullptr);
}

// After the transfer the driver polls for the device's power-up and reports that with 0
// percent: the bar stays full.
TEST_F(ViewRun, TheBarStaysFullWhileThePowerUpIsPolled)
{
    kv::testdriver::HeldCalls held(root.path() / "held.sock");
    const QString polling = "Polling for power-up... Time left until abort: 60 seconds.";
    useScenario("[NVS_Transfer#1]\nprogress 100 \"Transmitting block 1 of 1\"\nprogress 0 \"" + polling.toStdString() +
                "\"\nhold \"" + held.socket().string() + "\"\n");
    startGui();
    expectStatus();
    finishWizard();
    std::optional<std::string> line;
    ASSERT_TRUE(waitFor([&] { return (line = held.next(20ms)).has_value(); }));
    ASSERT_TRUE(waitFor([&] {
        return view().progressDialog() && view().progressDialog()->findChild<QLabel*>("1006")->text() == polling;
    }));
    EXPECT_EQ(view().progressDialog()->findChild<QProgressBar*>("1005")->value(), 100);
    held.releaseAll();
    ASSERT_TRUE(waitForStatus());
}

// The status text sends the user to View Log: the log opens at its newest lines and takes
// input while the Update Status dialog is still open.
TEST_F(ViewRun, TheLogViewerOfTheUpdateStatusTakesInput)
{
    startGui();
    for (int i = 0; i < 300; ++i)
        view().log().WriteEvent(0, 1, ("old line " + std::to_string(i)).c_str());
    finishWizard();
    int atEnd = -1, maximum = -1, afterPageUp = -1;
    bool viewerFound = false;
    prompts.onDialog([&](QDialog& dialog) {
        QTimer::singleShot(0, &dialog, [&] {
            dialog.findChild<QPushButton*>("1001")->click();
            QWidget* viewer = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == "logviewer" && w->isVisible())
                    viewer = w;
            viewerFound = viewer != nullptr;
            if (viewer) {
                EXPECT_TRUE(QTest::qWaitForWindowExposed(viewer));
                auto* edit = viewer->findChild<QPlainTextEdit*>();
                maximum = edit->verticalScrollBar()->maximum();
                atEnd = edit->verticalScrollBar()->value();
                // As the user's keys come: through the window system, where a blocked
                // window drops them.
                QTest::keyClick(viewer->windowHandle(), Qt::Key_PageUp);
                afterPageUp = edit->verticalScrollBar()->value();
            }
            dialog.accept();
        });
        return dialog.exec();
    });
    ASSERT_TRUE(waitFor([&] { return wizard() != nullptr && wizard()->isVisible(); }));
    ASSERT_TRUE(viewerFound);
    EXPECT_GT(maximum, 0);
    EXPECT_EQ(atEnd, maximum);
    EXPECT_LT(afterPageUp, atEnd);
}

}  // namespace

namespace {

// The control's own boxes (here one the driver asks for during the transfer) are shown in
// GUI mode, with the control's title as caption and the button the user pressed as answer.
TEST_F(ViewRun, TheControlsBoxesAreShown)
{
    useScenario("[NVS_Transfer#1]\nmessagebox 1 0 \"Continue the transfer?\" \"Driver\"\n");
    startGui();
    expectStatus();
    finishWizard();
    ASSERT_TRUE(waitForStatus());
    const auto boxes = prompts.boxes();
    const auto box = std::find_if(boxes.begin(), boxes.end(), [](const kv::ui::MessageBoxRequest& r) {
        return r.text == u"Continue the transfer?";
    });
    ASSERT_NE(box, boxes.end());
    EXPECT_EQ(box->caption, u"Driver");
    EXPECT_EQ(box->style & 0xF, 1u);
    EXPECT_NE(kv::testing::readFile(root.path() / "trace.txt").find("messagebox 1 0 \"Continue the transfer?\""),
              std::string::npos);
}

}  // namespace
