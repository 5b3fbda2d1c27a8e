// Pictures of the wizard's pages and of the dialogs of a run, taken on a real X server
// (the program runs under xvfb-run), kept as PNG files in the build's screenshots folder.
// Every picture is checked for layout (kv::testing::layoutFaults).
#include "app/gui/tests/GuiFixture.h"

#include "drivers/testdriver/HeldCalls.h"
#include "platform/testing/Screenshot.h"

#include <QComboBox>
#include <QScreen>

namespace {

using namespace kv::app::gui;
using namespace kv::app::gui::testing;
using namespace std::chrono_literals;

class Screenshots : public GuiFixture {
protected:
    void SetUp() override
    {
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        GuiFixture::SetUp();
    }
    // The wizard's bitmap counts as one control.
    static void shoot(QWidget* window, const std::string& name)
    {
        kv::testing::shoot(window, name, kv::testing::Fit::Contents,
                           [](const QWidget* w) { return dynamic_cast<const CWizardBitmap*>(w) != nullptr; });
    }
};

TEST_F(Screenshots, WizardPagesAndTheDialogsOfARun)
{
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    kv::testdriver::HeldCalls held(root.path() / "held.sock");
    useScenario("[NVS_Address2]\nshowmanual 1\n[NVS_Transfer#1]\nhold \"" + held.socket().string() +
                "\"\nprogress 50 \"Transmitting block 1 of 3\"\n");
    startGui();
    shoot(wizard(), "wizard-130-welcome");
    wizard()->PressNext();
    shoot(wizard(), "wizard-137-catalog");
    wizard()->PressNext();
    control<QComboBox>("1004")->setEditText(kTestRoute);
    control<QPushButton>("1007")->click();
    shoot(wizard(), "wizard-132-device-path");
    wizard()->PressNext();
    ASSERT_EQ(page(), kRevisionPage);
    shoot(wizard(), "wizard-138-revision");
    wizard()->PressNext();
    ASSERT_EQ(page(), kSummaryPage);
    shoot(wizard(), "wizard-1538-summary");
    wizard()->SetActivePage(kScriptFilePage);
    shoot(wizard(), "wizard-1537-script-file");
    wizard()->SetActivePage(kSummaryPage);

    prompts.onDialog([&](QDialog& dialog) {
        // Shown without its modality for the picture: here a modal window is never exposed
        // (ProgramWindowsTest pictures it modal, in the program's own run).
        dialog.setWindowModality(Qt::NonModal);
        dialog.show();
        shoot(&dialog, "dialog-143-update-status");
        return int(QDialog::Accepted);
    });
    prompts.answer({kAnswerYes});
    wizard()->PressFinish();
    std::optional<std::string> line;
    ASSERT_TRUE(waitFor([&] { return (line = held.next(20ms)).has_value(); }));
    ASSERT_TRUE(waitFor([&] { return view().progressDialog() && view().progressDialog()->isVisible(); }));
    view().progressDialog()->OnSetProgress(50, "Transmitting block 1 of 3");
    shoot(view().progressDialog(), "dialog-135-progress");
    frame().resize(800, 600);
    shoot(&frame(), "main-window");
    held.releaseAll();
    ASSERT_TRUE(waitFor([&] { return wizard() != nullptr; }));

    CAboutDlg about(aboutVersionText(false), {{"TK_ZMT", "1.0.0", "ZMT protocol driver"}}, &frame());
    about.show();
    shoot(&about, "dialog-100-about");
    COptionsDlg options(10, &frame());
    options.show();
    shoot(&options, "dialog-options");
}

}  // namespace
