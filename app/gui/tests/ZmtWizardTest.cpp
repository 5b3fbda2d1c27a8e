// A whole GUI update of a ZMT device as a user makes it: the wizard picks the catalog, the
// driver's browse dialog the path, the wizard the revision, Finish runs the update through
// the real control, MT_TK_ZMT and the communication server's library to a device that
// cipsim serves in this process.
#include "app/gui/tests/GuiFixture.h"

#include "platform/dtl32/BrowseWidget.h"
#include "simulators/cipsim/Adapter.h"

#include <QLabel>
#include <regex>

namespace {

using namespace kv::app::gui;
using namespace kv::app::gui::testing;
namespace cipsim = kv::cipsim;

// The status and event name of each event line of a log, in order ("[SUCCESS] Reset").
std::vector<std::string> events(const std::string& log)
{
    static const std::regex line(R"((\[(?:SUCCESS|FAILURE|-------)\]) ([A-Za-z ]+):)");
    std::vector<std::string> found;
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
        found.push_back((*it)[1].str() + " " + (*it)[2].str());
    return found;
}

class ZmtWizard : public GuiFixture {
protected:
    void SetUp() override
    {
        GuiFixture::SetUp();
        cipsim::DeviceConfig config{.route = {1, 0}, .revisionAfterUpdate = cipsim::Revision{2, 1}};
        device_ = &adapter_.addDevice(std::move(config));
        adapter_.start();
        using namespace kv::registry;
        Key sim;
        ASSERT_EQ(Key::open(Hive::LocalMachine, "Software\\Conduvo\\DTL32\\Drivers\\SIM-1", sim), ERROR_SUCCESS);
        sim.setDword("Port", adapter_.port());
        sim.setDword("Slots", 1);  // the browse control asks slot 0 alone
    }
    void TearDown() override
    {
        GuiFixture::TearDown();
        adapter_.stop();
    }

    void chooseCatalog(const char* catalog)
    {
        auto* edit = control<QLineEdit>("1052");
        edit->clear();
        QTest::keyClicks(edit, catalog);
        wizard()->PressNext();
    }

    cipsim::Adapter adapter_;
    cipsim::Device* device_ = nullptr;
};

TEST_F(ZmtWizard, TheDeviceReceivesTheImageAndTheStatusIsGreen)
{
    startGui();
    wizard()->PressNext();
    ASSERT_EQ(page(), kCatalogPage);
    // The driver's browse dialog, run by the control on this thread, gives the path.
    std::string caption;
    prompts.onDialog([&](QDialog& dialog) {
        caption = dialog.windowTitle().toStdString();
        auto* devices = dialog.findChild<kv::dtl32::BrowseWidget*>("1003");
        EXPECT_TRUE(devices && devices->selectPath("Conduvo API!SIM-1\\1\\0"));
        dialog.findChild<QPushButton*>("1")->click();
        return int(QDialog::Accepted);
    });
    chooseCatalog("ZMT-1");
    EXPECT_EQ(prompts.dialogs(), std::vector<std::string>{"129"});
    EXPECT_EQ(caption, "Select the ZMT-1 device to update and click OK");
    ASSERT_EQ(page(), kRevisionPage) << ::testing::PrintToString(prompts.takeBoxes());
    auto* revisions = control<QTreeWidget>("1010");
    ASSERT_EQ(revisions->topLevelItemCount(), 1);
    EXPECT_EQ(revisions->topLevelItem(0)->text(0), "2.1");
    // The device's revision reads as its catalog's scripts write revisions, on every page
    // and in the Update Status alike.
    EXPECT_EQ(control<QLabel>("1021")->text(), "1.1");
    wizard()->PressNext();
    ASSERT_EQ(page(), kSummaryPage);
    EXPECT_EQ(control<QLabel>("1021")->text(), "1.1");

    std::string status, current;
    QColor colour;
    prompts.onDialog([&](QDialog& dialog) {
        status = dialog.findChild<QLabel*>("1006")->text().toStdString();
        current = dialog.findChild<QLabel*>("1021")->text().toStdString();
        colour = static_cast<CUpdateStatusDlg&>(dialog).statusColour();
        return int(QDialog::Accepted);
    });
    prompts.answer({kAnswerYes});
    wizard()->PressFinish();
    ASSERT_TRUE(waitFor([&] { return !status.empty(); }, 120000));
    EXPECT_EQ(status, "Update complete. Please verify this new firmware update before using the target device in its "
                      "intended application.");
    EXPECT_EQ(colour, QColor(0, 255, 0));
    EXPECT_EQ(current, "2.1");
    const std::string image = kv::testing::readFile(kv::app::programDirectory() / "0001" / "000C" / "0001" / "zmt21.bin");
    const auto received = device_->flash().image(1);
    EXPECT_EQ(std::string(received.begin(), received.end()) == image, true) << received.size() << " bytes";

    // The same events with the same statuses, in the same order, as a console run.
    const std::string guiLog = log();
    std::filesystem::remove(kv::app::programDirectory() / "Kelvane.log");
    const std::string console = (kv::testing::buildBinFolder() / "Kelvane").string() +
                                " -C ZMT-1 -P 'SIM-1 1 0' -R 2.1 -S >/dev/null 2>&1";
    ASSERT_EQ(std::system(console.c_str()), 0);
    const auto guiEvents = events(guiLog);
    EXPECT_EQ(guiEvents, events(log())) << guiLog << "\n----\n" << log();
    EXPECT_GE(guiEvents.size(), 10u) << guiLog;
}

TEST_F(ZmtWizard, ACancelledBrowseKeepsTheCatalogPage)
{
    startGui();
    wizard()->PressNext();
    ASSERT_EQ(page(), kCatalogPage);
    prompts.onDialog([](QDialog& dialog) {
        dialog.findChild<QPushButton*>("2")->click();
        return int(QDialog::Rejected);
    });
    chooseCatalog("ZMT-1");
    EXPECT_EQ(prompts.dialogs(), std::vector<std::string>{"129"});
    EXPECT_EQ(page(), kCatalogPage);
    EXPECT_EQ(device_->flash().image(1).size(), 0u);
}

}  // namespace
