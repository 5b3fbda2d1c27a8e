// The event log's settings page: loading the log's settings, the maximum size's up-down,
// Apply with its checks, messages and audit text, clearing with an optional backup, the
// folder browser, help; a change is audited only when it took effect.
#include "Diagnostics/native/NativeLogPageRules.h"
#include "platform/testing/TestApplication.h"
#include "Diagnostics/native/NativeStrings.h"
#include "Diagnostics/native/QvxNativeLogPPG.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/Memory.h"
#include "platform/com/PropertyPages.h"
#include "platform/eventlog/EventLog.h"
#include "platform/fs/Fs.h"
#include "platform/qsutil/QSUtil.h"
#include "platform/testing/ComponentLibraries.h"
#include "platform/testing/TempMachineRoot.h"
#include "platform/text/Utf.h"
#include "platform/ui/HelpService.h"
#include "platform/ui/ProcessPrompts.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/ScriptedDialogPrompter.h"
#include "platform/ui/ScriptedPromptService.h"
#include "platform/testing/WidgetById.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRect>
#include <QTabWidget>
#include <QToolButton>

#include <fstream>

namespace kv::diagnostics::native {
namespace {

using kv::registry::Hive;
using kv::registry::Key;

// Drives the settings page as a user would, by clicking and filling widgets found by their control
// ids, then checks the registry values, the log's records, the message boxes and the audit texts.
// The fixture puts the log into a temporary machine root, installs scripted prompts process-wide
// and collects audit texts through the page's sink. Tests write the stored values first and then
// activate the page, because it shows what it finds at activation. Those that need fresh answers
// or counts replace boxes_ or dialogs_ and must call setProcessPrompts again. The last test goes
// through COM and a property frame instead.
void ensureApplication() { kv::testing::testApplication(); }

// Expected messages come from the string table by id, so tests that use this do not depend on the
// wording.
std::string text(std::uint32_t id)
{
    return nativeStrings().load(id);
}

// Keeps the file and context of each request in place of opening a help viewer.
class RecordingHelp final : public kv::ui::HelpService {
public:
    void showHelp(const std::u16string& file, DWORD context) override { shown.emplace_back(file, context); }
    std::vector<std::pair<std::u16string, DWORD>> shown;
};

class NativeLogPageTest : public ::testing::Test {
protected:
    // The log is installed in root_, which is built before this body. The sink collects each audit
    // text as UTF-8, so tests can compare it with plain literals.
    NativeLogPageTest()
    {
        kv::eventlog::installLog("ObDiag");
        kv::ui::setProcessPrompts(boxes_, dialogs_);
        page_->setAuditSink([this](std::u16string_view text) { audits_.push_back(kv::text::utf16ToUtf8(text)); });
    }
    ~NativeLogPageTest() override
    {
        // Also runs when a test did not activate the page or has already deactivated it, as the
        // table tests do after each row.
        page_->Deactivate();
        kv::ui::setProcessPrompts(nullptr, nullptr);
        kv::ui::setHelpService(nullptr);
    }

    // Opens the key afresh on each call and ignores a failure, so a missing key shows up only when
    // a value is read or written.
    static Key logKey()
    {
        Key key;
        Key::open(Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Services\\Eventlog\\ObDiag", key);
        return key;
    }
    // Sets the log's values (a negative number deletes the value) and opens the page.
    void open(std::u16string file, long long maxSize, long long retention)
    {
        const Key key = logKey();
        key.setString("File", file, kv::registry::REG_EXPAND_SZ);
        // The casts give both branches the type void and drop their results.
        maxSize < 0 ? (void)key.deleteValue("MaxSize") : (void)key.setDword("MaxSize", std::uint32_t(maxSize));
        // The long long parameter keeps 0xFFFFFFFF apart from -1: the first stays positive and is
        // stored, the second deletes the value.
        retention < 0 ? (void)key.deleteValue("Retention") : (void)key.setDword("Retention", std::uint32_t(retention));
        activate();
    }
    // A failed ASSERT leaves this helper only, so the calling test still runs on.
    void activate() { ASSERT_EQ(page_->Activate(&parent_, QRect(0, 0, 400, 250), TRUE), S_OK); }

    template <class W = QWidget>
    W* control(const char* id)
    {
        return kv::testing::widgetById<W>(parent_, id);
    }
    QString edit(const char* id) { return control<QLineEdit>(id)->text(); }
    // QLineEdit::setText emits textChanged but not textEdited, unlike typing by a user.
    void type(const char* id, const QString& value) { control<QLineEdit>(id)->setText(value); }
    std::uint32_t dword(const char* name)
    {
        std::uint32_t value = 0;
        EXPECT_EQ(logKey().getDword(name, value), 0) << name;
        return value;
    }
    // Reads whichever service boxes_ holds now, so after a test replaces it only the newer boxes
    // are listed, in the order shown.
    std::vector<std::string> boxTexts()
    {
        std::vector<std::string> texts;
        for (const auto& box : boxes_->shown())
            texts.push_back(kv::text::utf16ToUtf8(box.text));
        return texts;
    }

    kv::testing::TempMachineRoot root_;
    std::shared_ptr<kv::ui::ScriptedPromptService> boxes_ = std::make_shared<kv::ui::ScriptedPromptService>();
    std::shared_ptr<kv::ui::ScriptedDialogPrompter> dialogs_ = std::make_shared<kv::ui::ScriptedDialogPrompter>();
    std::vector<std::string> audits_;
    // Members are initialised in declaration order, so this has to stay above parent_. The comma
    // expression makes the call and then yields true for the member.
    const bool application_ = (ensureApplication(), true);  // widgets need it first
    QWidget parent_;
    // Declared last, so the fixture's reference to the page is released before the parent widget
    // and the sink's audits_ are destroyed.
    kv::com::ComPtr<CQvxNativeLogPPG> page_ = kv::com::make<CQvxNativeLogPPG>();
};

TEST_F(NativeLogPageTest, OpeningShowsTheLogsSettings)
{
    // Sizes are stored in bytes and shown in KB; retention is stored in seconds. So 3 * 86400
    // shows as 3 days under 204, while 0 selects 203 and 0xFFFFFFFF selects 206. In those two
    // cases the days field holds 7 but is disabled. Missing values show as 512 KB and 7 days.
    const struct {
        const char* name;
        long long maxSize, retention;
        const char* size;
        const char* radio;  // the one that is set
        const char* days;
        bool daysEnabled;
    } rows[] = {
        {"as needed", 1024 * 1024, 0, "1024", "203", "7", false},
        {"never", 64 * 1024, 0xFFFFFFFF, "64", "206", "7", false},
        {"older than 3 days", 512 * 1024, 3 * 86400, "512", "204", "3", true},
        {"defaults for missing values", -1, -1, "512", "204", "7", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        open(u"%SystemRoot%\\system32\\config\\ObDiag.evt", row.maxSize, row.retention);
        // The path is shown as stored, with its variable not expanded.
        EXPECT_EQ(edit("205"), "%SystemRoot%\\system32\\config\\ObDiag.evt");
        EXPECT_EQ(edit("201"), row.size);
        EXPECT_TRUE(control<QRadioButton>(row.radio)->isChecked());
        EXPECT_EQ(edit("207"), row.days);
        EXPECT_EQ(control("207")->isEnabled(), row.daysEnabled);
        EXPECT_EQ(control("212")->isEnabled(), row.daysEnabled);
        // Filling the controls at activation must not count as an edit.
        EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
        // The next row activates the same page on the same parent, so this one has to be taken
        // down first.
        page_->Deactivate();
    }
}

TEST_F(NativeLogPageTest, WithoutTheLogsKeyTheControlsAreDisabled)
{
    // Removed before activation, so the page finds no settings to load.
    Key::deleteKey(Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Services\\Eventlog\\ObDiag");
    activate();
    for (const char* id : {"210", "201", "211", "203", "204", "206", "213", "207", "212", "209"})
        EXPECT_FALSE(control(id)->isEnabled()) << id;
    EXPECT_EQ(edit("205"), "");
    EXPECT_EQ(page_->Apply(), S_OK);  // nothing to save
    type("205", "/var/log/ObDiag.evt");
    // The typed path is now a change to save, and there is no key to write it to.
    EXPECT_EQ(page_->Apply(), E_FAIL);
    EXPECT_TRUE(audits_.empty());
}

TEST_F(NativeLogPageTest, ChoosingARetentionMakesThePageDirtyAndEnablesTheDays)
{
    // Retention 0 starts the page with 203 set and the days field disabled at 7, which is why one
    // step up below gives 8.
    open(u"ObDiag.evt", 512 * 1024, 0);
    control<QRadioButton>("204")->click();
    EXPECT_EQ(page_->IsPageDirty(), S_OK);
    EXPECT_TRUE(control("207")->isEnabled());
    control("212")->findChild<QToolButton*>("up")->click();
    EXPECT_EQ(edit("207"), "8");
    type("207", "365");
    control("212")->findChild<QToolButton*>("up")->click();
    EXPECT_EQ(edit("207"), "365");  // the up-down stays in 1 to 365
    control<QRadioButton>("206")->click();
    EXPECT_FALSE(control("207")->isEnabled());
}

TEST_F(NativeLogPageTest, EditingTheFileByHandLeavesThePageClean)
{
    open(u"ObDiag.evt", 512 * 1024, 0);
    // Only the dirty flag ignores this edit. Apply still picks up a path typed by hand, as other
    // tests here check.
    type("205", "other.evt");
    EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
    type("201", "1024");
    EXPECT_EQ(page_->IsPageDirty(), S_OK);
}

// A step of 1 lowers the size by 64 KB and -1 raises it, so 512 becomes 448 or 576. The text is
// first brought into the range 64 to 4194240 and cut down to whole units: 5000000 counts as
// 4194240 and steps down to 4194176. Text that is no number counts as the smallest size. The
// largest is 65535 units of 64 KB, which in bytes still fits 32 bits.
TEST(NativeLogPageRules, TheSizeUpDownRunsRound)
{
    const struct {
        const char16_t* shown;
        int step;
        std::uint32_t kb;
    } rows[] = {
        {u"64", 1, 4194240},                                           // below the smallest: round to the largest
        {u"4194240", -1, 64},                                          // above the largest: round to the smallest
        {u"512", 1, 448},         {u"512", -1, 576}, {u"0", -1, 128},  // below 64 KB counts as 64 KB
        {u"100", 1, 4194240},                                          // 100 KB is one unit of 64 KB
        {u"5000000", 1, 4194176},                                      // above the largest counts as the largest
        {u"99999999999", -1, 64},                                      // no wrapping when converted to bytes
        {u"abc", -1, 128},
    };
    for (const auto& row : rows)
        EXPECT_EQ(spunMaxSizeKb(row.shown, row.step), row.kb) << kv::text::utf16ToUtf8(row.shown) << " " << row.step;
}

TEST_F(NativeLogPageTest, TheSizeUpDownShowsTheNewSizeAndMakesThePageDirty)
{
    // 4294901760 bytes are 4194240 KB, the largest size, so one step up goes round to 64 and one
    // step down goes back.
    open(u"ObDiag.evt", 4294901760u, 0);
    control("211")->findChild<QToolButton*>("up")->click();
    EXPECT_EQ(edit("201"), "64");
    EXPECT_EQ(page_->IsPageDirty(), S_OK);
    control("211")->findChild<QToolButton*>("down")->click();
    EXPECT_EQ(edit("201"), "4194240");
}

TEST_F(NativeLogPageTest, ApplyChecksTheSizeAndTheDays)
{
    // Sizes go to the nearest 64 KB, and a tie goes down: 100 is 1.56 units and becomes 128, while
    // 96 is exactly 1.5 and becomes 64. The smaller-than-stored message compares the corrected
    // size, so typing 0 brings it up with 512 KB stored but not with 64. Messages are listed in
    // the order they appear.
    const struct {
        const char* name;
        std::uint32_t storedKb;
        const char* typedKb;
        const char* typedDays;  // with 204 set; null: 203
        std::uint32_t maxSizeKb;
        std::uint32_t retention;
        std::vector<std::uint32_t> messages;
    } rows[] = {
        {"100 KB rounds up", 64, "100", nullptr, 128, 0, {kIdsSizeRounded}},
        {"96 KB rounds down", 64, "96", nullptr, 64, 0, {kIdsSizeRounded}},
        {"0 KB is 64 KB", 64, "0", nullptr, 64, 0, {kIdsSizeTooSmall}},
        {"0 KB is smaller than stored", 512, "0", nullptr, 64, 0, {kIdsSizeTooSmall, kIdsSizeSmaller}},
        {"5000000 KB is the largest", 512, "5000000", nullptr, 4194240, 0, {kIdsSizeTooLarge}},
        {"0 days is 1 day", 512, "512", "0", 512, 86400, {kIdsDaysTooFew}},
        {"400 days is 365", 512, "512", "400", 512, 365 * 86400, {kIdsDaysTooMany}},
        {"in range", 512, "1024", "30", 1024, 30 * 86400, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new service for each row keeps the boxes of earlier rows out of boxTexts(). The
        // process still holds the old one until the next line.
        boxes_ = std::make_shared<kv::ui::ScriptedPromptService>();
        kv::ui::setProcessPrompts(boxes_, dialogs_);
        open(u"ObDiag.evt", row.storedKb * 1024, 0);
        type("201", row.typedKb);
        if (row.typedDays) {
            control<QRadioButton>("204")->click();
            type("207", row.typedDays);
        }
        EXPECT_EQ(page_->Apply(), S_OK);
        EXPECT_EQ(dword("MaxSize"), row.maxSizeKb * 1024);
        EXPECT_EQ(dword("Retention"), row.retention);
        // The field must show the corrected size, not the one that was typed.
        EXPECT_EQ(edit("201"), QString::number(row.maxSizeKb));
        std::vector<std::string> expected;
        for (const auto id : row.messages)
            expected.push_back(text(id));
        EXPECT_EQ(boxTexts(), expected);
        EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
        page_->Deactivate();
    }
}

TEST_F(NativeLogPageTest, ApplyAuditsEveryChangeInOneItem)
{
    // 7 * 86400 seconds loads as 7 days, the old retention named in the audit text below.
    open(u"C:\\Logs\\ObDiag.evt", 512 * 1024, 7 * 86400);
    type("205", "D:\\Logs\\ObDiag.evt");
    type("201", "1024");
    control<QRadioButton>("206")->click();
    ASSERT_EQ(page_->Apply(), S_OK);
    std::u16string file;
    logKey().getString("File", file);
    EXPECT_EQ(file, u"D:\\Logs\\ObDiag.evt");
    // Only the new file brings up a box; a larger size and a changed retention are saved without
    // one.
    EXPECT_EQ(boxTexts(), std::vector<std::string>{text(kIdsFileChanged)});
    // The three changes make one string, in the order file, size, retention.
    EXPECT_EQ(audits_, std::vector<std::string>{
                           "Event log settings of ObDiag:"
                           " Log file changed from C:\\Logs\\ObDiag.evt to D:\\Logs\\ObDiag.evt.\r\n"
                           " Maximum size changed from 512 KB to 1024 KB.\r\n"
                           " Retention changed from overwrite events older than 7 days to never overwrite."});
}

TEST_F(NativeLogPageTest, ApplyWithoutAChangeWritesTheRetentionOnly)
{
    // With the value missing the page shows 7 days. Apply stores them as 604800 seconds, but
    // filling in the default is not a change, so it is not audited.
    open(u"ObDiag.evt", 512 * 1024, -1);  // the default retention: 7 days
    ASSERT_EQ(page_->Apply(), S_OK);
    EXPECT_EQ(dword("Retention"), 7u * 86400);
    EXPECT_TRUE(audits_.empty());
    EXPECT_TRUE(boxes_->shown().empty());
}

TEST_F(NativeLogPageTest, AFailedWriteIsReportedAndNotAudited)
{
    open(u"ObDiag.evt", 512 * 1024, 0);
    type("205", "other.evt");
    type("201", "1024");
    // The key goes while the page is open: every write fails.
    Key::deleteKey(Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Services\\Eventlog\\ObDiag");
    EXPECT_EQ(page_->Apply(), E_FAIL);
    EXPECT_TRUE(audits_.empty());
    const auto texts = boxTexts();
    ASSERT_FALSE(texts.empty());
    // The message about the changed file belongs to a successful write, so it must not appear
    // here.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), text(kIdsFileChanged)), 0);
    // rfind with position 0 tests for a prefix; the rest of the message is left open.
    EXPECT_EQ(texts.back().rfind("The log settings could not be saved", 0), 0u) << texts.back();
    // The page stays dirty after the failure, so the edits still count as unsaved.
    EXPECT_EQ(page_->IsPageDirty(), S_OK);
}

// Records in the log, so that a clear shows.
void fillLog()
{
    // The log is closed again when this pointer goes out of scope, before the page works on it.
    std::unique_ptr<kv::eventlog::EventLog> log;
    ASSERT_EQ(kv::eventlog::EventLog::open("ObDiag", log), 0);
    kv::eventlog::EventRecord record;
    record.sourceName = u"OrbisynDiagnostics";
    record.strings = {u"kept"};
    ASSERT_EQ(log->report(record), 0);
}

// A log that cannot be opened counts as 0 records, just like an empty one.
std::uint32_t recordCount()
{
    std::unique_ptr<kv::eventlog::EventLog> log;
    std::uint32_t count = 0;
    if (kv::eventlog::EventLog::open("ObDiag", log) == 0)
        log->numberOfRecords(count);
    return count;
}

TEST_F(NativeLogPageTest, ClearingAsksForABackupFirst)
{
    // The text for a clear names the log with .EVT, unlike the text for changed settings.
    const std::string cleared = "Event log settings of ObDiag.EVT: The log was cleared.";
    const auto backup = root_.path() / "backup.evt";
    // The answers are the Win32 button codes: 2 is Cancel, 6 is Yes and 7 is No. Only No, or Yes
    // with a file chosen, clears the log; cancelling the save dialog calls off the clear as well.
    const struct {
        const char* name;
        int answer;
        bool saveAnswered;  // Yes: the save dialog picks the backup file
        bool cleared;
    } rows[] = {
        {"cancel", 2, false, false},
        {"no: without a backup", 7, false, true},
        {"yes, then the save dialog cancelled", 6, false, false},
        {"yes: with a backup", 6, true, true},
    };
    // Opened once for all rows: the page has to take the prompters that are current when the
    // button is clicked, not those from its activation.
    open(u"ObDiag.evt", 512 * 1024, 0);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Rows that do not clear leave their records behind, so the count grows from row to row
        // and is only compared with 0.
        fillLog();
        audits_.clear();
        // Removes the file of an earlier row, so that the check below speaks for this row alone.
        std::filesystem::remove(backup);
        boxes_ = std::make_shared<kv::ui::ScriptedPromptService>(std::deque<int>{row.answer});
        dialogs_ = std::make_shared<kv::ui::ScriptedDialogPrompter>();
        kv::ui::setProcessPrompts(boxes_, dialogs_);
        // In the row where the save dialog is cancelled no handler is queued, which makes the
        // prompter cancel it.
        if (row.saveAnswered)
            dialogs_->onDialog([&backup](QDialog& dialog) {
                // A cast to a reference throws if the dialog shown is not a file dialog.
                dynamic_cast<QFileDialog&>(dialog).selectFile(QString::fromStdString(backup.string()));
                return int(QDialog::Accepted);
            });
        control<QPushButton>("209")->click();
        ASSERT_EQ(boxes_->shown().size(), 1u);
        EXPECT_EQ(kv::text::utf16ToUtf8(boxes_->shown()[0].text),
                  "Do you want to save the log ObDiag before clearing it?");
        // The save dialog comes up after Yes only.
        EXPECT_EQ(dialogs_->shown().size(), row.answer == 6 ? 1u : 0u);
        EXPECT_EQ(recordCount() == 0, row.cleared);
        EXPECT_EQ(std::filesystem::exists(backup), row.cleared && row.saveAnswered);
        EXPECT_EQ(audits_, row.cleared ? std::vector<std::string>{cleared} : std::vector<std::string>{});
    }
}

TEST_F(NativeLogPageTest, AFailedClearIsReportedNotAudited)
{
    open(u"ObDiag.evt", 512 * 1024, 0);
    fillLog();
    // The emptied log is written beside the old one and renamed into place; a folder in
    // the way makes that fail.
    std::filesystem::create_directories(kv::fs::machineRoot() / "eventlog" / "OBDIAG" / "records.new");
    // 7 is No, so the clear starts at once without a save dialog.
    boxes_ = std::make_shared<kv::ui::ScriptedPromptService>(std::deque<int>{7});
    kv::ui::setProcessPrompts(boxes_, dialogs_);
    control<QPushButton>("209")->click();
    // The record is still there: a failed clear must leave the old log as it was.
    EXPECT_EQ(recordCount(), 1u);
    EXPECT_TRUE(audits_.empty());
    // The question comes first and the error message second.
    ASSERT_EQ(boxes_->shown().size(), 2u);
    EXPECT_EQ(kv::text::utf16ToUtf8(boxes_->shown()[1].text).rfind("The log could not be cleared", 0), 0u);
}

TEST_F(NativeLogPageTest, ABackupReplacesAnOldOneOnlyOnceItIsWhole)
{
    open(u"ObDiag.evt", 512 * 1024, 0);
    fillLog();
    const auto backup = root_.path() / "backup.evt";
    // The temporary stream closes at the end of the statement, so the old content is on disk
    // before the clear.
    std::ofstream(backup) << "old backup";
    boxes_ = std::make_shared<kv::ui::ScriptedPromptService>(std::deque<int>{6});
    kv::ui::setProcessPrompts(boxes_, dialogs_);
    dialogs_->onDialog([&backup](QDialog& dialog) {
        dynamic_cast<QFileDialog&>(dialog).selectFile(QString::fromStdString(backup.string()));
        return int(QDialog::Accepted);
    });
    control<QPushButton>("209")->click();
    EXPECT_EQ(recordCount(), 0u);
    // "old backup" is 10 bytes long, so a larger file shows that the content was replaced.
    EXPECT_GT(std::filesystem::file_size(backup), 10u);
    // The new backup must not leave its .new file beside the finished one.
    EXPECT_FALSE(std::filesystem::exists(backup.string() + ".new"));
}

TEST_F(NativeLogPageTest, BrowsingKeepsTheFileNameInTheChosenFolder)
{
    const auto logs = root_.path() / "logs";
    std::filesystem::create_directories(logs);
    // The stored path starts with this variable, so the test can tell the expanded folder from the
    // text in the field.
    setenv("KV_TEST_LOGROOT", root_.path().c_str(), 1);
    open(u"%KV_TEST_LOGROOT%\\ObDiag.evt", 512 * 1024, 0);
    dialogs_->onDialog([&](QDialog& dialog) {
        auto& files = dynamic_cast<QFileDialog&>(dialog);
        // The dialog has to start in the folder of the current file, with the variable expanded.
        EXPECT_EQ(files.directory().absolutePath().toStdString(), root_.path().string());
        EXPECT_EQ(files.windowTitle().toStdString(), text(kIdsBrowseFolderTitle));
        files.selectFile(QString::fromStdString(logs.string()));
        return int(QDialog::Accepted);
    });
    control<QPushButton>("210")->click();
    // Only the folder changes: ObDiag.evt is kept and joined to the chosen folder, and the
    // variable is gone from the path.
    EXPECT_EQ(edit("205").toStdString(), (logs / "ObDiag.evt").string());
    // Choosing a folder makes the page dirty, whereas typing a path does not.
    EXPECT_EQ(page_->IsPageDirty(), S_OK);
    // The environment belongs to the whole process, so the variable would otherwise reach later
    // tests.
    unsetenv("KV_TEST_LOGROOT");
}

TEST_F(NativeLogPageTest, HelpOpensTheHelpFileAtThePagesContext)
{
    auto help = std::make_shared<RecordingHelp>();
    kv::ui::setHelpService(help);
    // Win32 error 2 means file not found; the help service must not be called in that case.
    EXPECT_EQ(page_->Help(nullptr), HRESULT_FROM_WIN32(2));  // no help file yet
    EXPECT_TRUE(help->shown.empty());
    std::filesystem::create_directories(kv::qsutil::helpFolder());
    // The content does not matter here, since the recording service does not open the file.
    std::ofstream(kv::qsutil::helpFolder() / "ObDiag.chm") << "help";
    EXPECT_EQ(page_->Help(nullptr), S_OK);
    ASSERT_EQ(help->shown.size(), 1u);
    EXPECT_EQ(help->shown[0], std::make_pair((kv::qsutil::helpFolder() / "ObDiag.chm").u16string(), DWORD{6}));
}

TEST_F(NativeLogPageTest, ACeLogNameSetsTitleAndHelpContext)
{
    PROPPAGEINFO info{};
    ASSERT_EQ(page_->GetPageInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.pszTitle), u"Event Log");
    EXPECT_EQ(info.dwHelpContext, 6u);
    // The caller owns the title and frees it before the next GetPageInfo overwrites the pointer.
    CoTaskMemFree(info.pszTitle);
    // What follows ObDiag_CE_Log_ is the name shown in the title, here PLANT7. Setting it also
    // moves the help context from 6 to 4.
    ASSERT_EQ(page_->SetCELogName(kv::com::Bstr(u"ObDiag_CE_Log_PLANT7").get()), S_OK);
    ASSERT_EQ(page_->GetPageInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.pszTitle), u"Event Log of PLANT7");
    EXPECT_EQ(info.dwHelpContext, 4u);
    CoTaskMemFree(info.pszTitle);
}

TEST_F(NativeLogPageTest, TheAdaptorNamesThePageThatItsLibraryMakes)
{
    // COM finds the adaptor, and the frame its page, through this registration in the temporary
    // root. The fixture's own page_ plays no part in this test.
    ASSERT_EQ(kv::testing::registerBuiltLibraries({"QVXDiagnosticsNative.so"}), "");
    kv::com::ComPtr<ISpecifyPropertyPages> adaptor;
    ASSERT_EQ(CoCreateInstance(CLSID_QvxNativeLog, nullptr, CLSCTX_INPROC_SERVER, ISpecifyPropertyPages::kIid,
                               adaptor.putVoid()),
              S_OK);
    CAUUID pages{};
    ASSERT_EQ(adaptor->GetPages(&pages), S_OK);
    dialogs_->onDialog([](QDialog& frame) {
        auto* tabs = frame.findChild<QTabWidget*>("pages");
        EXPECT_EQ(tabs->count(), 1);
        EXPECT_EQ(tabs->tabText(0), "Event Log");
        auto* size = frame.findChild<QLineEdit*>("201");
        EXPECT_EQ(size->text(), "512");
        size->setText("1024");
        // accept() closes the frame as OK and sets its result code, which the handler then passes
        // on.
        frame.accept();
        return frame.result();
    });
    IUnknown* objects[] = {adaptor.get()};
    // The class ids come from GetPages, so this checks that the id the adaptor names really leads
    // to a page that can be created.
    EXPECT_EQ(kv::ui::OleCreatePropertyFrame(*dialogs_, nullptr, u"ObDiag", 1, objects, pages.cElems, pages.pElems,
                                             0x409),
              S_OK);
    // The array was allocated by GetPages and belongs to the caller.
    CoTaskMemFree(pages.pElems);
    EXPECT_EQ(dialogs_->shown(), std::vector<std::string>{"PropertyFrame"});
    // Accepting the frame applied the page: the 1024 KB typed in are stored as 1048576 bytes.
    EXPECT_EQ(dword("MaxSize"), 1024u * 1024);
}

}  // namespace
}  // namespace kv::diagnostics::native
