// The application object: the help file for a locale, the control's own message boxes
// and their Help button.
#include "update_control/LocalizedApp.h"

#include "platform/testing/TempMachineRoot.h"
#include "platform/text/Utf.h"
#include "platform/ui/HelpService.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

namespace kv::control {
namespace {

// Checks how LocalizedApp picks a help file and passes message boxes to a presenter, using
// recorders in place of the real user interface. RecordingPresenter keeps each request and returns
// a preset answer, so a test can inspect the request and later call its onHelp to act as the Help
// button. That call ends in RecordingHelp, which must first be installed as the process-wide help
// service. The fixture supplies a temporary folder for the library path and removes the help
// service afterwards.
class RecordingPresenter : public kv::ui::PromptService {
public:
    int show(const kv::ui::MessageBoxRequest& request) override
    {
        requests.push_back(request);
        return answer;
    }
    std::vector<kv::ui::MessageBoxRequest> requests;
    int answer = 1;
};

// Collects the file and context of each help call, so a test can tell from the number of entries
// that a press opened nothing.
class RecordingHelp : public kv::ui::HelpService {
public:
    void showHelp(const std::u16string& file, DWORD context) override { shown.emplace_back(file, context); }
    std::vector<std::pair<std::u16string, DWORD>> shown;
};

class LocalizedAppTest : public ::testing::Test {
protected:
    // The service is global, so it is cleared after each test, including those that never set one.
    // Otherwise a recorder would outlive its test.
    ~LocalizedAppTest() override { kv::ui::setHelpService(nullptr); }
    std::u16string path(const std::string& name) { return (root_.path() / name).u16string(); }

    kv::testing::TempMachineRoot root_;
    // Built from root_.path(), so root_ has to stay declared before it.
    LocalizedApp app_{root_.path() / "libMT_Kelvane.so"};
};

TEST_F(LocalizedAppTest, HelpFileFollowsTheLocale)
{
    const struct {
        const char* name;
        std::vector<std::string> files;
        std::u16string type;
        LCID lcid;
        BOOL result;
        std::string chosen;  // empty: the path is kept
    } rows[] = {
        {"German file beside the library", {"libMT_KelvaneDEU.HLP", "libMT_Kelvane.HLP"}, u"HLP", 1031, TRUE,
         "libMT_KelvaneDEU.HLP"},
        {"German without its file", {"libMT_Kelvane.HLP"}, u"HLP", 1031, TRUE, "libMT_Kelvane.HLP"},
        {"no help file at all", {}, u"HLP", 1031, FALSE, ""},
        {"English (UK) never abbreviated", {"libMT_KelvaneENG.HLP", "libMT_Kelvane.HLP"}, u"HLP", 2057, TRUE,
         "libMT_Kelvane.HLP"},
        {"English (US) never abbreviated", {"libMT_KelvaneENU.HLP", "libMT_Kelvane.HLP"}, u"HLP", 1033, TRUE,
         "libMT_Kelvane.HLP"},
        {"3082 looked up as 1034", {"libMT_KelvaneESP.HLP", "libMT_Kelvane.HLP"}, u"HLP", 3082, TRUE,
         "libMT_KelvaneESP.HLP"},
        {"compiled HTML help", {"libMT_KelvaneFRA.CHM", "libMT_Kelvane.HLP"}, u"CHM", 1036, TRUE,
         "libMT_KelvaneFRA.CHM"},
        {"a language without an abbreviation", {"libMT_Kelvane.HLP"}, u"HLP", 0x7F, TRUE, "libMT_Kelvane.HLP"},
    };
    // Each row has its own folder, so help files written for one locale cannot satisfy another.
    // With both files present, 1031 picks the DEU file; 2057 and 1033 pick the plain one even
    // though ENG and ENU files exist.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        kv::testing::TempMachineRoot root;
        LocalizedApp app(root.path() / "libMT_Kelvane.so");
        for (const auto& name : row.files)
            std::ofstream(root.path() / name) << "help";
        app.setHelpType(row.type);
        // Taken after setHelpType, since the extension is part of the path. When SetHelpFilePath
        // returns FALSE, the path must still equal this value.
        const std::u16string before = app.helpFilePath();
        EXPECT_EQ(app.SetHelpFilePath(row.lcid), row.result);
        EXPECT_EQ(app.helpFilePath(), row.chosen.empty() ? before : (root.path() / row.chosen).u16string());
    }
}

TEST_F(LocalizedAppTest, DefaultHelpFileIsTheLibraryWithTheHelpExtension)
{
    EXPECT_EQ(app_.helpFilePath(), path("libMT_Kelvane.HLP"));
    EXPECT_EQ(app_.appName(), u"Kelvane.KelvaneCtrl.1");
    EXPECT_EQ(GetLanguageAbbreviation(1031), u"DEU");
    EXPECT_EQ(GetLanguageAbbreviation(3082), u"ESP");
}

TEST_F(LocalizedAppTest, MessageBoxesWarnUnlessTheyAskToAbort)
{
    auto presenter = std::make_shared<RecordingPresenter>();
    app_.setMessageBoxPresenter(presenter);
    const struct {
        UINT style;
        UINT shown;
    } rows[] = {
        {MB_OK, MB_OK | MB_ICONEXCLAMATION},
        {MB_OKCANCEL, MB_OKCANCEL | MB_ICONEXCLAMATION},
        {MB_ABORTRETRYIGNORE, MB_ABORTRETRYIGNORE},
        {MB_YESNOCANCEL, MB_YESNOCANCEL | MB_ICONEXCLAMATION},
        {MB_YESNO, MB_YESNO | MB_ICONEXCLAMATION},
        {MB_RETRYCANCEL, MB_RETRYCANCEL},
        {MB_YESNO | 0x10, MB_YESNO | 0x10},
        {MB_OK | MB_HELP, MB_OK | MB_HELP | MB_ICONEXCLAMATION},
    };
    // The exclamation icon is added except for MB_ABORTRETRYIGNORE, MB_RETRYCANCEL and a style
    // that already carries 0x10. MB_HELP does not prevent it.
    for (const auto& row : rows) {
        presenter->answer = 6;
        EXPECT_EQ(app_.DoMessageBox(u"text", row.style, 0), 6);
        EXPECT_EQ(presenter->requests.back().style, row.shown) << row.style;
    }
}

TEST_F(LocalizedAppTest, MessageBoxCarriesNameHelpContextAndOverrides)
{
    auto presenter = std::make_shared<RecordingPresenter>();
    app_.setMessageBoxPresenter(presenter);
    app_.DoMessageBox(u"Error #1902", MB_OK, 1902);
    app_.DoMessageBox(u"plain", MB_OK, 0, u"Firmware", u"/help/other.chm");
    ASSERT_EQ(presenter->requests.size(), 2u);
    EXPECT_EQ(presenter->requests[0].text, u"Error #1902");
    EXPECT_EQ(presenter->requests[0].caption, u"Kelvane.KelvaneCtrl.1");
    // A nonzero context is offset by 0x30000, so 1902 (0x76E) becomes 0x3076E. A context of 0
    // stays 0, as the second request shows.
    EXPECT_EQ(presenter->requests[0].helpContext, 0x30000u + 1902);
    EXPECT_EQ(presenter->requests[1].caption, u"Firmware");
    EXPECT_EQ(presenter->requests[1].helpContext, 0u);
}

TEST_F(LocalizedAppTest, HelpButtonOpensTheBoxesHelpFileByType)
{
    auto presenter = std::make_shared<RecordingPresenter>();
    auto help = std::make_shared<RecordingHelp>();
    app_.setMessageBoxPresenter(presenter);
    kv::ui::setHelpService(help);
    app_.DoMessageBox(u"a", MB_OK, 226);
    app_.DoMessageBox(u"b", MB_OK, 300, std::nullopt, u"/help/run.chm");

    // The help type is read when the button is pressed, not when the box is shown: the second box
    // was made under the default type and opens once the type is CHM. The third press, under TXT,
    // opens nothing, which is why three presses leave two entries.
    presenter->requests[0].onHelp(presenter->requests[0].helpContext);
    app_.setHelpType(u"CHM");
    presenter->requests[1].onHelp(presenter->requests[1].helpContext);
    app_.setHelpType(u"TXT");
    presenter->requests[1].onHelp(presenter->requests[1].helpContext);

    ASSERT_EQ(help->shown.size(), 2u);
    // 226 is 0xE2 and 300 is 0x12C, each added to 0x30000. The first box named no file and gets
    // the application's own; the second gets the file passed with it.
    EXPECT_EQ(help->shown[0], std::make_pair(path("libMT_Kelvane.HLP"), DWORD{0x300E2}));
    EXPECT_EQ(help->shown[1], std::make_pair(std::u16string(u"/help/run.chm"), DWORD{0x3012C}));
}

TEST_F(LocalizedAppTest, NoPresenterShowsNothingAndAnswersNoButton)
{
    // The fixture sets no presenter, so the answer is 0, which is no button's id.
    EXPECT_EQ(app_.DoMessageBox(u"text", MB_OK, 0), 0);
}

}  // namespace
}  // namespace kv::control
