// The wizard's pages, their buttons and the page flow, driven as a user drives them,
// against the test driver through the real update control.
#include "app/gui/tests/GuiFixture.h"

#include "app/gui/UserProfile.h"

#include <QLabel>

namespace {

using namespace kv::app::gui;
using namespace kv::app::gui::testing;

TEST_F(GuiFixture, WithTheDriversRouteTheWizardGoesFromCatalogToRevisionAndBack)
{
    seedRecentPath("TK_TEST", kTestRoute);
    // Every identify finds firmware 1.1 (the pages identify again after Back).
    useScenario("[NVS_Identify]\nmoreinfo 0 \"1.1\"\n");
    startGui();
    EXPECT_EQ(page(), kWelcomePage);
    EXPECT_EQ(buttonState(), "010");
    EXPECT_EQ(frame().windowTitle(), "Kelvane - Untitled");
    EXPECT_EQ(wizard()->windowTitle(), "Welcome to Kelvane");

    wizard()->PressNext();
    ASSERT_EQ(page(), kCatalogPage);
    EXPECT_EQ(buttonState(), "110");
    auto* list = control<QListWidget>("1053");
    auto* edit = control<QLineEdit>("1052");
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), "TEST-1");
    EXPECT_EQ(list->item(1)->text(), "ZMT-1");
    // No catalog was chosen before: line 0 is preselected.
    EXPECT_EQ(edit->text(), "TEST-1");
    edit->clear();
    QTest::keyClicks(edit, "zm");
    EXPECT_EQ(list->currentRow(), 1);
    // Typed in another case, a whole number is accepted by Next.
    edit->clear();
    QTest::keyClicks(edit, "test-1");
    EXPECT_EQ(list->currentRow(), 0);

    wizard()->PressNext();
    ASSERT_EQ(page(), kRevisionPage) << ::testing::PrintToString(prompts.takeBoxes());
    EXPECT_EQ(buttonState(), "110");
    EXPECT_EQ(frame().windowTitle(), "Kelvane - TEST-1");
    EXPECT_EQ(GetProfileString("Settings", "LastCatalog"), "TEST-1");
    EXPECT_EQ(control<QLabel>("1021")->text(), "1.1");
    EXPECT_EQ(control<QLabel>("1023")->text(), "0000ABCD");
    auto* revisions = control<QTreeWidget>("1010");
    ASSERT_EQ(revisions->topLevelItemCount(), 1);
    EXPECT_EQ(revisions->topLevelItem(0)->text(0), "1.2");

    // Without manual paths Back leads to the catalog page.
    wizard()->PressBack();
    EXPECT_EQ(page(), kCatalogPage);
    wizard()->PressNext();
    ASSERT_EQ(page(), kRevisionPage);
    wizard()->PressNext();
    ASSERT_EQ(page(), kSummaryPage);
    EXPECT_EQ(buttonState(), "101");
    EXPECT_EQ(control<QLabel>("1020")->text(), "TEST-1");
    EXPECT_EQ(control<QLabel>("1021")->text(), "1.1");
    EXPECT_EQ(control<QLabel>("1022")->text(), "1.2");
    EXPECT_EQ(control<QLabel>("1023")->text(), "0000ABCD");
    EXPECT_EQ(control<QLabel>("1057")->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    wizard()->PressBack();
    EXPECT_EQ(page(), kRevisionPage);
    wizard()->PressNext();
    ASSERT_EQ(page(), kSummaryPage);

    // Finish and Cancel answered No leave the wizard as it was; Finish defaults to No.
    prompts.takeBoxes();
    prompts.answer({kAnswerNo, kAnswerNo});
    wizard()->PressFinish();
    wizard()->PressCancel();
    EXPECT_EQ(prompts.takeBoxes(), (std::vector<std::string>{"Are you sure you want to begin\nupdating the target device?",
                                                             "Are you sure you want to end this Kelvane session?"}));
    EXPECT_EQ(page(), kSummaryPage);
    EXPECT_TRUE(wizard()->isVisible());

    // More Info lists the device's texts from entry 2 on.
    QStringList shown;
    prompts.onDialog([&](QDialog& dialog) {
        auto* info = dialog.findChild<QListWidget*>("1019");
        for (int i = 0; info && i < info->count(); ++i)
            shown << info->item(i)->text();
        return int(QDialog::Accepted);
    });
    control<QPushButton>("1019")->click();
    EXPECT_TRUE(shown.contains("Product Name: TEST-1")) << shown.join("|").toStdString();
    EXPECT_EQ(prompts.dialogs(), std::vector<std::string>{"142"});

    // Cancel confirmed ends the session.
    prompts.answer({kAnswerYes});
    wizard()->PressCancel();
    EXPECT_TRUE(waitFor([&] { return !frame().isVisible(); }));
}

TEST_F(GuiFixture, ADriverWithManualPathsLeadsThroughTheDevicePathPage)
{
    useScenario("[NVS_Address2]\nshowmanual 1\n");
    startGui();
    wizard()->PressNext();
    wizard()->PressNext();
    ASSERT_EQ(page(), kDevicePathPage) << ::testing::PrintToString(prompts.takeBoxes());
    EXPECT_EQ(buttonState(), "110");
    auto* path = control<QComboBox>("1004");
    EXPECT_EQ(path->count(), 0);
    EXPECT_EQ(control<QLineEdit>("1020")->text(), "TEST-1");
    // An empty path: Get Info does nothing, Next stays silently.
    control<QPushButton>("1007")->click();
    wizard()->PressNext();
    EXPECT_EQ(page(), kDevicePathPage);
    EXPECT_TRUE(prompts.takeBoxes().empty());

    path->setEditText(kTestRoute);
    control<QPushButton>("1007")->click();
    auto* info = control<QListWidget>("1002");
    QStringList lines;
    for (int i = 0; i < info->count(); ++i)
        lines << info->item(i)->text();
    EXPECT_TRUE(lines.contains("Product Name: TEST-1")) << lines.join("|").toStdString();

    wizard()->PressNext();
    ASSERT_EQ(page(), kRevisionPage);
    // Back reloads the driver's recent paths: the path just confirmed comes first.
    wizard()->PressBack();
    ASSERT_EQ(page(), kDevicePathPage);
    ASSERT_GE(path->count(), 1);
    EXPECT_EQ(path->itemText(0), kTestRoute);
    EXPECT_EQ(path->currentText(), kTestRoute);
    wizard()->PressBack();
    EXPECT_EQ(page(), kCatalogPage);
    wizard()->PressBack();
    EXPECT_EQ(page(), kWelcomePage);
    EXPECT_EQ(buttonState(), "010");

    // F1 on the Device Path page asks for its own context.
    wizard()->PressNext();
    wizard()->PressNext();
    ASSERT_EQ(page(), kDevicePathPage);
    QTest::keyClick(wizard()->page(kDevicePathPage), Qt::Key_F1);
    ASSERT_EQ(helpAsked.size(), 1u);
    EXPECT_EQ(helpAsked[0].first, 0x20084u);
}

TEST_F(GuiFixture, AnEmptyCatalogDatabaseLeavesOnlyBack)
{
    kv::registry::Key::deleteKey(kv::registry::Hive::LocalMachine, std::string(kv::app::kCatalogKey) + "\\TEST-1");
    kv::registry::Key::deleteKey(kv::registry::Hive::LocalMachine, std::string(kv::app::kCatalogKey) + "\\ZMT-1");
    startGui();
    wizard()->PressNext();
    ASSERT_EQ(page(), kCatalogPage);
    EXPECT_EQ(buttonState(), "100");
    EXPECT_EQ(control<QLineEdit>("1052")->text(), "<No catalogs found.>");
    EXPECT_EQ(control<QListWidget>("1053")->count(), 0);
    EXPECT_TRUE(prompts.takeBoxes().empty());
    EXPECT_NE(log().find("[FAILURE] ERROR #2001: No catalogs found in catalog database."), std::string::npos) << log();
}

TEST_F(GuiFixture, ADeviceOfAnotherCatalogStaysOnTheCatalogPage)
{
    seedRecentPath("TK_TEST", kTestRoute);
    // The device reports its key (status bit 2) with another product code.
    useScenario("[NVS_Identify#1]\nstatus 0x23\ndeviceinfo 0 u16 1\ndeviceinfo 1 u16 12\ndeviceinfo 2 u16 55\n"
                "moreinfo 0 \"1.1\"\nmoreinfocount 2\n");
    startGui();
    wizard()->PressNext();
    wizard()->PressNext();
    EXPECT_EQ(page(), kCatalogPage);
    const auto boxes = prompts.takeBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind("Invalid Catalog Number:", 0), 0u) << boxes[0];
    EXPECT_NE(log().find("ERROR #2100: Catalog registry validation error.\r\nSelected Catalog: VID=0x0001, PT=0x000C, "
                         "PC=0x0036\r\nDevice Catalog:   VID=0x0001, PT=0x000C, PC=0x0037"),
              std::string::npos)
        << log();
}

}  // namespace
