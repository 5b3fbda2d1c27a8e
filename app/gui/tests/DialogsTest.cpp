// The window menu and the application dialogs: View Log, View Options, License, About,
// Help; and the wizard's internal mode (the Script File page, Repeat).
#include "app/gui/tests/GuiFixture.h"

#include "app/gui/UserProfile.h"

#include "platform/ui/HelpService.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextEdit>

#include <fstream>

#include <unistd.h>

namespace {

using namespace kv::app::gui;
using namespace kv::app::gui::testing;
using kv::registry::Hive;
using kv::registry::Key;

// Drives the main window's commands and the wizard, then checks what the fixture's prompt service
// recorded. Most cases call startGui, queue a handler with onDialog and trigger a command. The
// handler must be queued first, because the trigger runs the dialog before it returns, and each
// handler serves one dialog. takeBoxes empties the record of message boxes, so a later check sees
// only newer ones, while boxes() leaves the record as it is.
QStringList menuTexts(const CMainFrame& frame)
{
    QStringList texts;
    // Separators are listed as "-", so the expected list checks the grouping of the commands as
    // well as their order.
    for (QAction* action : frame.windowMenu()->actions())
        texts << (action->isSeparator() ? "-" : action->text());
    return texts;
}

TEST_F(GuiFixture, TheWindowMenuHoldsTheCommandsAndThereIsNoMenuBar)
{
    startGui();
    // menuWidget() is used because QMainWindow::menuBar() would create an empty menu bar when
    // there is none.
    EXPECT_EQ(frame().menuWidget(), nullptr);
    EXPECT_EQ(menuTexts(frame()), (QStringList{"&Close", "-", "View &Log", "View &Options", "-", "&Help Topics",
                                               "License A&greement", "&About"}));
    // The fixture passes the view a help callback that only records its arguments, so the request
    // ends in helpAsked. Help Topics asks for context 0.
    frame().command(kHelpTopicsCommand)->trigger();
    ASSERT_EQ(helpAsked.size(), 1u);
    EXPECT_EQ(helpAsked[0].first, 0u);
}

// A main window smaller than the wizard in the screen's corner: the wizard still opens
// wholly on the screen, at its contents' size; the main window never gets smaller than
// its banner.
TEST_F(GuiFixture, TheWizardOpensOnTheScreenWhereverTheMainWindowIs)
{
    startGui({0, 0, 200, 100});
    const QRect screen = frame().screen()->availableGeometry();
    // Placed once the main window is shown.
    QCoreApplication::processEvents();
    EXPECT_TRUE(screen.contains(wizard()->frameGeometry()))
        << wizard()->frameGeometry().x() << "," << wizard()->frameGeometry().y();
    EXPECT_GE(wizard()->width(), wizard()->sizeHint().width());
    EXPECT_GE(wizard()->height(), wizard()->sizeHint().height());
    // The same font as the banner's, so that its text can be measured here. A change to the
    // banner's font or text has to be repeated in this case.
    const QFontMetrics banner([] {
        QFont font("Times New Roman");
        font.setPixelSize(50);
        font.setWeight(QFont::Black);
        font.setItalic(true);
        return font;
    }());
    // The case asked for a width of 200, so this holds only if the window's minimum size overrode
    // the request.
    EXPECT_GT(frame().width(), 18 + banner.horizontalAdvance("Kelvane 1.0.0")) << frame().width();
}

// Takes the log through three states in turn: absent, present but unreadable, and readable. The
// order matters, since the first WriteEvent creates the file that the later steps need.
TEST_F(GuiFixture, ViewLogShowsTheLogOrTellsWhyItCannot)
{
    startGui();
    // No log yet (a fresh install): the user is told so, and nothing is logged.
    frame().command(kViewLogCommand)->trigger();
    EXPECT_EQ(prompts.takeBoxes(), std::vector<std::string>{std::string(kNoLogYet)});
    EXPECT_FALSE(std::filesystem::exists(kv::app::programDirectory() / "Kelvane.log"));
    EXPECT_EQ(frame().findChild<QDialog*>("logviewer"), nullptr);
    // A log that cannot be read: the failure is logged and the user told.
    view().log().WriteEvent(0, 1, "first line");
    std::filesystem::permissions(kv::app::programDirectory() / "Kelvane.log", std::filesystem::perms::none);
    // Root can read a file whatever its permission bits say, so the unreadable state cannot be
    // produced there and the step is skipped.
    if (::geteuid() != 0) {
        frame().command(kViewLogCommand)->trigger();
        const auto boxes = prompts.boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].helpContext, 129u);
        EXPECT_NE(log().find("[FAILURE] ERROR #9000: Could not launch event log viewer.\r\nFile: "), std::string::npos)
            << log();
    }
    std::filesystem::permissions(kv::app::programDirectory() / "Kelvane.log", std::filesystem::perms::owner_all);
    // Now a read-only viewer shows it.
    frame().command(kViewLogCommand)->trigger();
    // Searches the application's top-level windows afresh on each call and counts only visible
    // ones, so it can be used again after the next click.
    const auto viewers = [] {
        std::vector<QWidget*> found;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "logviewer" && w->isVisible())
                found.push_back(w);
        return found;
    };
    ASSERT_EQ(viewers().size(), 1u);
    auto* text = viewers()[0]->findChild<QPlainTextEdit*>();
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_TRUE(text->toPlainText().contains("first line"));
    // The Welcome page's button does the same.
    control<QPushButton>("1001")->click();
    // The first viewer is still open, and the button adds another instead of reusing it: 1 + 1 =
    // 2.
    EXPECT_EQ(viewers().size(), 2u);
}

// The handler plays the user inside one dialog: three refused entries, then a good one. 0 and 121
// lie just outside the two ends of the range, and "abc" is no number at all.
TEST_F(GuiFixture, OptionsKeepTheLatencyBetween1And120)
{
    startGui();
    EXPECT_EQ(view().networkLatency(), 10);
    std::vector<std::string> seen;
    prompts.onDialog([&](QDialog& dialog) {
        auto* edit = dialog.findChild<QLineEdit*>("1058");
        seen.push_back(edit->text().toStdString());
        for (const char* entry : {"0", "121", "abc"}) {
            edit->setText(entry);
            dialog.accept();
            // A new QDialog has result 0. A refused accept() must leave it there and keep the
            // dialog open, whereas a completed one would set it to 1.
            EXPECT_EQ(dialog.result(), 0) << entry;
        }
        edit->setText("45");
        dialog.accept();
        // The dialog's own result is passed on, because the caller of exec() sees only what the
        // handler returns.
        return dialog.result();
    });
    frame().command(kViewOptionsCommand)->trigger();
    EXPECT_EQ(seen, std::vector<std::string>{"10"});
    EXPECT_EQ(prompts.takeBoxes(), std::vector<std::string>(3, "Please enter an integer between 1 and 120."));
    EXPECT_EQ(view().networkLatency(), 45);
    // The default of 0 differs from the expected 45, so a value that was never stored would fail
    // here.
    EXPECT_EQ(GetProfileInt("Settings", "NetworkLatency", 0), 45);
    // Cancel keeps the value.
    frame().command(kViewOptionsCommand)->trigger();
    EXPECT_EQ(view().networkLatency(), 45);
}

TEST_F(GuiFixture, TheLicenseIsReadFromTheProgramsDirectory)
{
    startGui();
    std::string shown;
    // Kept in a variable because the prompt service uses up a handler with each dialog, so it is
    // queued again before each of the three triggers.
    auto read = [&](QDialog& dialog) {
        shown = dialog.findChild<QTextEdit*>("1067")->toPlainText().toStdString();
        return int(QDialog::Accepted);
    };
    // The installation brings the license text.
    prompts.onDialog(read);
    frame().command(kLicenseCommand)->trigger();
    EXPECT_EQ(shown, kv::testing::readFile(std::filesystem::path(KV_SOURCE_DIR) / "app/LICENSE.TXT"));
    EXPECT_NE(shown.find("KELVANE SOFTWARE LICENSE AGREEMENT"), std::string::npos);
    EXPECT_TRUE(prompts.takeBoxes().empty());
    std::filesystem::remove(kv::app::programDirectory() / "LICENSE.TXT");
    prompts.onDialog(read);
    frame().command(kLicenseCommand)->trigger();
    // shown still held the full license text from the first dialog. An empty string therefore
    // proves that the dialog opened again, without text, even though the file is gone.
    EXPECT_EQ(shown, "");
    EXPECT_EQ(prompts.takeBoxes(), std::vector<std::string>{"LICENSE.TXT was not found."});
    std::ofstream(kv::app::programDirectory() / "LICENSE.TXT") << "Terms <b>as text</b>\n";
    prompts.onDialog(read);
    frame().command(kLicenseCommand)->trigger();
    // The tags come back literally, so the file is displayed as plain text and not interpreted as
    // HTML.
    EXPECT_EQ(shown, "Terms <b>as text</b>\n");
}

// Help Topics, the Help buttons and F1 all reach the application's help: a missing help
// file is reported, a present one goes to the help service.
TEST_F(GuiFixture, AMissingHelpFileIsReportedAndAPresentOneShown)
{
    struct RecordedHelp final : kv::ui::HelpService {
        void showHelp(const std::u16string& file, DWORD context) override { shown.emplace_back(file, context); }
        std::vector<std::pair<std::u16string, DWORD>> shown;
    };
    const auto recorded = std::make_shared<RecordedHelp>();
    // The help service is shared by the whole process, so the case resets it at its end. Otherwise
    // later cases would still reach this recorder.
    kv::ui::setHelpService(recorded);
    const HelpFunction help = applicationHelp(prompts);
    const std::filesystem::path file = kv::app::programDirectory() / "Kelvane.HLP";
    // An empty file name stands for the program's own help file, while a given name, as in the
    // driver's case below, is used as it is. Each failed request gets its own box, so two calls
    // give two.
    help(0, {});
    help(0x20084, {});
    EXPECT_EQ(prompts.takeBoxes(), (std::vector<std::string>{"Cannot find the help file " + file.string(),
                                                             "Cannot find the help file " + file.string()}));
    EXPECT_TRUE(recorded->shown.empty());
    help(129, "/nonexistent/driver.hlp");
    EXPECT_EQ(prompts.takeBoxes(), std::vector<std::string>{"Cannot find the help file /nonexistent/driver.hlp"});
    std::ofstream(file) << "help";
    help(0x2008F, {});
    EXPECT_TRUE(prompts.takeBoxes().empty());
    ASSERT_EQ(recorded->shown.size(), 1u);
    // Both arguments must arrive unaltered: the full path as UTF-16 and the context number exactly
    // as given.
    EXPECT_EQ(recorded->shown[0], std::make_pair(file.u16string(), DWORD(0x2008F)));
    kv::ui::setHelpService(nullptr);
}

TEST_F(GuiFixture, AboutListsTheInstalledDriversWithTheirVersions)
{
    Key drivers;
    ASSERT_EQ(Key::create(Hive::LocalMachine, std::string(kv::app::kDriverKey) + "\\TK_TEST", drivers), 0);
    Key::create(Hive::LocalMachine, std::string(kv::app::kDriverKey) + "\\TK_ZMT", drivers);
    // This key is registered as well, but neither row below expects it: a registry key alone does
    // not put a driver in the list.
    Key::create(Hive::LocalMachine, std::string(kv::app::kDriverKey) + "\\TK_MISSING", drivers);
    startGui();
    struct Row {
        bool internal;
        QStringList names;
        QString version;
    };
    // The mode changes both the version text and the list: TK_TEST appears only outside internal
    // mode.
    for (const Row& row : {Row{false, {"TK_TEST", "TK_ZMT"}, "Version 1.0.0"},
                           Row{true, {"TK_ZMT"}, "Version 1.0.0 [Internal Mode]"}}) {
        SCOPED_TRACE(row.internal);
        QStringList names;
        QString version, description;
        prompts.onDialog([&](QDialog& dialog) {
            version = dialog.findChild<QLabel*>("1018")->text();
            auto* list = dialog.findChild<QTreeWidget*>("1019");
            for (int i = 0; i < list->topLevelItemCount(); ++i) {
                names << list->topLevelItem(i)->text(0);
                EXPECT_EQ(list->topLevelItem(i)->text(1), "1.0.0");
                // Each item overwrites the previous one, so the check below sees the last item's
                // description. That is TK_ZMT in both rows.
                description = list->topLevelItem(i)->text(2);
            }
            return int(QDialog::Accepted);
        });
        // The dialog is built directly with the row's mode, so both modes can be checked without
        // changing the registry or restarting the GUI.
        CAboutDlg about(aboutVersionText(row.internal), installedDrivers(row.internal), &frame());
        prompts.exec(about);
        EXPECT_EQ(names, row.names);
        EXPECT_EQ(version, row.version);
        EXPECT_EQ(description, "ZMT protocol driver");
    }
    // The menu's About shows the same box.
    frame().command(kAboutCommand)->trigger();
    // No handler is queued for this dialog, so it ends as rejected, but its object name is
    // recorded all the same.
    EXPECT_EQ(prompts.dialogs().back(), "100");
}

// Internal mode: the Script File page names the script, Repeat runs it again.
class InternalMode : public GuiFixture {
protected:
    // The base set-up comes first, as it provides the installation and the root directory used
    // here. Cases call startGui afterwards, so the registry value and the recent path are in place
    // before the view exists.
    void SetUp() override
    {
        GuiFixture::SetUp();
        Key key;
        ASSERT_EQ(Key::create(Hive::LocalMachine, kv::app::kCurrentVersionKey, key), 0);
        key.setString("InternalMode", "1");
        // No page visited in this mode's case asks for a device path, so the route has to come
        // from the driver's recent list.
        seedRecentPath("TK_TEST", kTestRoute);
        // A script outside the catalog directory that names its driver.
        const auto folder = root.path() / "scripts";
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(kv::app::programDirectory() / "0001" / "000C" / "0036" / "fw12.bin",
                                   folder / "fw12.bin");
        std::string text = kv::testing::readFile(kv::app::programDirectory() / "0001" / "000C" / "0036" / "fw12.nvs");
        // Inserts the line directly after the script's first line. Were there no line break, npos
        // + 1 would wrap to 0 and the text would go to the very start.
        text.insert(text.find('\n') + 1, "ProgrammingProtocol=TK_TEST\n");
        script = folder / "fw12.nvs";
        std::ofstream(script) << text;
    }
    std::filesystem::path script;
};

TEST_F(InternalMode, TheScriptFilePageTakesTheScriptAndRepeatRunsItAgain)
{
    startGui();
    wizard()->PressNext();
    ASSERT_EQ(page(), kScriptFilePage);
    // The digits stand for Back, Next and Finish: the first two can be used, Finish cannot.
    EXPECT_EQ(buttonState(), "110");
    auto* box = control<QComboBox>("1006");
    box->setEditText(QString::fromStdString((root.path() / "nothing.nvs").string()));
    wizard()->PressNext();
    EXPECT_EQ(page(), kScriptFilePage);
    ASSERT_EQ(prompts.boxes().size(), 1u);
    EXPECT_EQ(prompts.boxes()[0].helpContext, 135u);
    // Drops the box about the missing file, so that the failure message further down prints only
    // boxes raised by the second attempt.
    prompts.takeBoxes();

    box->setEditText(QString::fromStdString(script.string()));
    wizard()->PressNext();
    ASSERT_EQ(page(), kSummaryPage) << ::testing::PrintToString(prompts.takeBoxes());
    EXPECT_EQ(control<QLabel>("1020")->text(), "TEST-1");
    EXPECT_EQ(control<QLabel>("1022")->text(), "1.2");
    EXPECT_EQ(GetProfileString("Recent Script Files", "File1"), script.string());
    // Back without manual paths returns to the Script File page, which offers the script first.
    wizard()->PressBack();
    ASSERT_EQ(page(), kScriptFilePage);
    EXPECT_EQ(box->itemText(0).toStdString(), script.string());
    wizard()->PressNext();
    ASSERT_EQ(page(), kSummaryPage);

    int statuses = 0;
    // Handles the status dialog at the end of each run. The first time it clicks Repeat and
    // returns the result that the click set; the second time it accepts, which ends the sequence.
    auto repeat = [&](QDialog& dialog) {
        ++statuses;
        auto* button = dialog.findChild<QPushButton*>("1051");
        EXPECT_TRUE(button->isVisibleTo(&dialog));
        if (statuses == 1) {
            button->click();
            return dialog.result();
        }
        return int(QDialog::Accepted);
    };
    // Queued twice, once per run. Both copies count in the same variable, which is captured by
    // reference.
    prompts.onDialog(repeat);
    prompts.onDialog(repeat);
    // The single Yes goes to the next box shown. Once it is used up, boxes take their default
    // button.
    prompts.answer({kAnswerYes});
    wizard()->PressFinish();
    // In internal mode the progress dialog's Cancel asks the engine, which cannot stop.
    ASSERT_TRUE(waitFor([&] { return view().progressDialog() != nullptr; }));
    auto* cancel = view().progressDialog()->findChild<QPushButton*>("2");
    EXPECT_TRUE(cancel->isVisibleTo(view().progressDialog()));
    // The click brings up only a notice. The run goes on, which is why the record still holds
    // complete images at the end.
    cancel->click();
    ASSERT_TRUE(waitFor([&] { return statuses == 2 && wizard() != nullptr; }));
    const auto texts = prompts.takeBoxes();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "The Cancel request CANNOT abort the current update."),
              texts.end());
    // Two runs: the image went twice.
    EXPECT_EQ(kv::testing::readFile(record()), image + image);
}

}  // namespace
