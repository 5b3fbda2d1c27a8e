// The General page: the SourceControl text, opening from the control's settings, the
// message-source list and its settings dialog, the field groups, the printer font, the
// order of Apply and what it reloads, a height the control refuses, help.
#include "Diagnostics/Src/QVXDiagnosticTaps/QvxNativeLogIds.h"
#include "Diagnostics/viewer/pages/FiltersPPG.h"
#include "Diagnostics/viewer/pages/LayoutPPG.h"
#include "Diagnostics/viewer/pages/OptionsPPG.h"
#include "Diagnostics/viewer/pages/SourceControl.h"
#include "Diagnostics/viewer/pages/tests/FakeSources.h"
#include "Diagnostics/viewer/pages/tests/PageFixture.h"
#include "Diagnostics/viewer/pages/tests/RecordingViewer.h"
#include "platform/com/Guid.h"
#include "platform/text/Utf.h"
#include "platform/ui/PropertyFrame.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>


namespace kv::diagnostics::viewer::testing {
namespace {

// The id is built from the CLSID constant in the same registry form that the page writes into
// AdaptorCLSID, so the two can be compared as text.
const std::u16string kEventLog = kv::text::utf8ToUtf16(kv::com::toRegistryForm(CLSID_QvxNativeLog));
// Two more class ids for the source list: the fixture lists kDatabase as readable and kHidden as
// not.
const std::u16string kDatabase = u"{5B1C7E20-94D3-4F6A-8C21-0D3E9A7F1B42}";
const std::u16string kHidden = u"{7C2D8F31-A5E4-4071-9D32-1E4FAB802C53}";

// Turns both sides of a comparison into std::string, which gtest prints as plain text when they
// differ.
std::string utf8(std::u16string_view text)
{
    return kv::text::utf16ToUtf8(text);
}

TEST(SourceControlText, IsWrittenByteForByte)
{
    // The spaces count too, such as the one before the first element's ">". The specific settings
    // go in as markup, not escaped, so "<Logs>" stays an element.
    EXPECT_EQ(utf8(sourceControlText({u"{ABC}", u"<Logs><Log>x</Log></Logs>"})),
              "<?xml version=\"1.0\"?> <SourceControl AdaptorCLSID=\"{ABC}\" > <AdaptorSpecific><Logs><Log>x</Log>"
              "</Logs></AdaptorSpecific> </SourceControl>");
    // With no source at all, the attribute and the inner element are still written, both empty.
    EXPECT_EQ(utf8(sourceControlText({})),
              "<?xml version=\"1.0\"?> <SourceControl AdaptorCLSID=\"\" > <AdaptorSpecific></AdaptorSpecific> "
              "</SourceControl>");
}

TEST(SourceControlText, IsReadBack)
{
    // Each row gives a text and the two parts expected from it. The first three have no usable
    // class id and fall back to the event log with empty settings, even where AdaptorSpecific
    // holds "x". With a class id present, a missing, short or wrongly cased element only empties
    // the settings. The last row shows that inner markup comes back as written: "&amp;" is not
    // turned into "&".
    const struct {
        const char* name;
        std::u16string text;
        std::u16string clsid;
        std::u16string specific;
    } rows[] = {
        {"empty", u"", kEventLog, u""},
        {"not XML", u"<SourceControl AdaptorCLSID=\"{ABC}\"", kEventLog, u""},
        {"no class id", u"<SourceControl><AdaptorSpecific>x</AdaptorSpecific></SourceControl>", kEventLog, u""},
        {"empty element", u"<SourceControl AdaptorCLSID=\"{ABC}\"><AdaptorSpecific></AdaptorSpecific></SourceControl>",
         u"{ABC}", u""},
        {"short element", u"<SourceControl AdaptorCLSID=\"{ABC}\"><AdaptorSpecific/></SourceControl>", u"{ABC}", u""},
        {"no element", u"<SourceControl AdaptorCLSID=\"{ABC}\"/>", u"{ABC}", u""},
        {"wrong case", u"<SourceControl AdaptorCLSID=\"{ABC}\"><adaptorspecific>x</adaptorspecific></SourceControl>",
         u"{ABC}", u""},
        {"text", u"<SourceControl AdaptorCLSID=\"{ABC}\"><AdaptorSpecific>DSN=SIM-1</AdaptorSpecific></SourceControl>",
         u"{ABC}", u"DSN=SIM-1"},
        {"markup and escapes",
         u"<SourceControl AdaptorCLSID=\"{ABC}\"><AdaptorSpecific><Logs><Log>\"PC7\\ObDiag\" &amp; b</Log></Logs>"
         u"</AdaptorSpecific></SourceControl>",
         u"{ABC}", u"<Logs><Log>\"PC7\\ObDiag\" &amp; b</Log></Logs>"},
    };
    for (const auto& row : rows) {
        const MessageSource read = readSourceControl(row.text);
        EXPECT_EQ(utf8(read.clsid), utf8(row.clsid)) << row.name;
        EXPECT_EQ(utf8(read.specific), utf8(row.specific)) << row.name;
        // What the page writes reads back as it was.
        const MessageSource again = readSourceControl(sourceControlText(read));
        // This holds for the fallback rows as well: "" reads as the event log, is written with
        // that id and then reads back the same.
        EXPECT_EQ(utf8(again.clsid), utf8(read.clsid)) << row.name;
        EXPECT_EQ(utf8(again.specific), utf8(read.specific)) << row.name;
    }
}

// Adds the General page and its own source list to the fixture. The manager_ here hides the one in
// PageFixture: the base's manager serves the control's log, while this one serves the page's combo
// box.
class OptionsPageTest : public PageFixture {
protected:
    OptionsPageTest()
    {
        // The last argument tells whether the source can be read. Audit Trail cannot, so the page
        // leaves it out; the other two are sorted by name, which puts Database at index 0 and
        // Event Log at index 1.
        manager_->adaptors = {kv::com::make<ListedAdaptor>(u"Event Log", kEventLog, true),
                              kv::com::make<ListedAdaptor>(u"Database", kDatabase, true),
                              kv::com::make<ListedAdaptor>(u"Audit Trail", kHidden, false)};
        // Only the event log gets a settings adaptor. Database has none, which the settings dialog
        // test relies on.
        page_ = kv::com::make<COptionsPPG>(fakeSourceServices(manager_, {{kEventLog, eventLogSettings_}}));
    }
    // Runs before the base class destroys parent_ and control_, which the page uses while it is
    // active. Tests that have already closed the page, or never opened it, come through here as
    // well.
    ~OptionsPageTest() override { page_->Deactivate(); }

    // The text is copied into the result before the local Bstr goes out of scope.
    std::u16string connection()
    {
        Bstr text;
        EXPECT_EQ(control_->get_ConnectionString(text.out()), S_OK);
        return std::u16string(text.view());
    }
    void setConnection(std::u16string_view text) { control_->put_ConnectionString(Bstr(text).get()); }
    // Widgets are found by id under parent_: 203 is the source, 204 its "..." button, 216 its
    // description, 218 the detail view, 214 its height, 217 the layout lock, 213 the preview, 235
    // newest first, 256 the groups, 258 the font button and 262 to 264 the font's name, size and
    // style. With nothing selected the text is empty.
    QString sourceShown() { return control<QComboBox>("203")->currentText(); }
    // Asks the control, not the page's list, so a test can tell a ticked box from a selection that
    // got through. `shared` is only there because the call needs a place for it.
    bool groupSelected(const char16_t* name)
    {
        VARIANT_BOOL selected = 0, shared = 0;
        EXPECT_EQ(control_->get_IsSelectedGroup(Bstr(name).get(), &selected, &shared), S_OK);
        return selected;
    }
    // Gives null when no row has exactly this name.
    QListWidgetItem* group(const char* name)
    {
        const auto found = control<QListWidget>("256")->findItems(name, Qt::MatchExactly);
        return found.empty() ? nullptr : found.front();
    }

    ComPtr<ListingManager> manager_ = kv::com::make<ListingManager>();
    ComPtr<SettingsAdaptor> eventLogSettings_ = kv::com::make<SettingsAdaptor>();
    ComPtr<COptionsPPG> page_;
};

TEST_F(OptionsPageTest, OpensFromTheControlsSettings)
{
    // The options are set before the page opens, because it reads them then. Lock differs from the
    // other two boxes, so a page that mixed it up with one of them would fail.
    control_->put_DetailViewVisible(VARIANT_TRUE);
    control_->put_LayoutLocked(VARIANT_FALSE);
    control_->put_MessagePreviewVisible(VARIANT_TRUE);
    control_->put_DetailViewHeight(35);
    control_->put_InitialMessagePosition(obdvMessagePostionOldest);
    open(*page_);

    // Readable adaptors only, sorted by name; an empty ConnectionString means the event log.
    auto* sources = control<QComboBox>("203");
    ASSERT_EQ(sources->count(), 2);
    EXPECT_EQ(sources->itemText(0), "Database");
    EXPECT_EQ(sources->itemText(1), "Event Log");
    EXPECT_EQ(sourceShown(), "Event Log");
    EXPECT_EQ(control<QPlainTextEdit>("216")->toPlainText(), "Reads ");
    EXPECT_TRUE(control<QCheckBox>("218")->isChecked());
    EXPECT_FALSE(control<QCheckBox>("217")->isChecked());
    EXPECT_TRUE(control<QCheckBox>("213")->isChecked());
    // A tick in this box stands for newest first, so the oldest position set above leaves it
    // clear.
    EXPECT_FALSE(control<QCheckBox>("235")->isChecked());
    EXPECT_EQ(control<QLineEdit>("214")->text(), "35");
    // The groups without "base", none selected yet.
    auto* groups = control<QListWidget>("256");
    // Stops the test on a wrong count, because item() returns null for a row that is not there and
    // the next lines dereference it.
    ASSERT_EQ(groups->count(), 2);
    EXPECT_EQ(groups->item(0)->text(), "Pumps");
    EXPECT_EQ(groups->item(1)->checkState(), Qt::Unchecked);
    // The control's default printer font.
    EXPECT_EQ(control<QLabel>("262")->text(), "times new roman");
    EXPECT_EQ(control<QLabel>("263")->text(), "8");
    EXPECT_EQ(control<QLabel>("264")->text(), "Regular");
    // Filling the widgets while opening must not count as a change by the user.
    EXPECT_EQ(page_->IsPageDirty(), S_FALSE);

    // An unchanged page applies nothing.
    EXPECT_EQ(page_->Apply(), S_OK);
    EXPECT_EQ(view_.reloads, 0);
    // Still empty although the box shows Event Log: the full text for that default is written only
    // when something else has changed.
    EXPECT_EQ(connection(), u"");
}

TEST_F(OptionsPageTest, SourceSettingsAndAnUnknownSource)
{
    // Another source's settings are shown; a class id that no readable adaptor has
    // selects nothing and Apply writes an empty class id.
    setConnection(u"<?xml version=\"1.0\"?><SourceControl AdaptorCLSID=\"" + kHidden +
                  u"\"><AdaptorSpecific>a</AdaptorSpecific></SourceControl>");
    open(*page_);
    // In Qt -1 means that no entry is selected.
    EXPECT_EQ(control<QComboBox>("203")->currentIndex(), -1);
    // Some change is needed here, since Apply on an unchanged page writes nothing.
    control<QCheckBox>("217")->click();
    EXPECT_EQ(page_->Apply(), S_OK);
    // Only the class id is lost; the settings "a" are kept and written back.
    EXPECT_EQ(utf8(connection()), utf8(sourceControlText({u"", u"a"})));
    // The locked layout rebuilds the report view's columns, which reloads with the old
    // source; the new source reloads once more.
    EXPECT_EQ(view_.reloads, 2);
}

TEST_F(OptionsPageTest, ApplyWritesWhatChangedAndReloadsOnce)
{
    // `connectionWritten` picks the ConnectionString a row starts from: empty when true, otherwise
    // the full event log text, which Apply then has no reason to write. The position row uses the
    // full text so that its single reload comes from the position alone.
    const struct {
        const char* name;
        std::function<void(OptionsPageTest&)> change;
        bool connectionWritten;
        int reloads;
    } rows[] = {
        // The first change writes the full text for the event log: it differs from the empty one.
        {"lock", [](OptionsPageTest& t) { t.control<QCheckBox>("217")->click(); }, true, 1},
        {"position alone", [](OptionsPageTest& t) { t.control<QCheckBox>("235")->click(); }, false, 1},
        {"source", [](OptionsPageTest& t) { t.control<QComboBox>("203")->setCurrentIndex(0); }, true, 1},
    };
    for (const auto& row : rows) {
        const std::u16string before = sourceControlText({kEventLog, u""});
        setConnection(row.connectionWritten ? u"" : before);
        // Put back for each row, because the position row leaves the control at oldest.
        control_->put_InitialMessagePosition(obdvMessagePostionNewest);
        // Counting starts before the page opens, so a reload caused by opening it would show up as
        // one too many.
        view_.reloads = 0;
        open(*page_);
        row.change(*this);
        EXPECT_EQ(page_->IsPageDirty(), S_OK) << row.name;
        EXPECT_EQ(page_->Apply(), S_OK) << row.name;
        EXPECT_EQ(page_->IsPageDirty(), S_FALSE) << row.name;
        EXPECT_EQ(view_.reloads, row.reloads) << row.name;
        // The name is a const char*, which == would compare by address, so it is made a
        // std::string first.
        if (std::string(row.name) == "source")
            EXPECT_EQ(utf8(connection()), utf8(sourceControlText({kDatabase, u""}))) << row.name;
        else
            EXPECT_EQ(utf8(connection()), utf8(before)) << row.name;
        // The same page object serves every row and has to be closed before it is opened on the
        // control again.
        page_->Deactivate();
    }
    ObdvMessagePositionConstants position{};
    control_->get_InitialMessagePosition(&position);
    EXPECT_EQ(position, obdvMessagePostionNewest);  // the source row left the box as it was
}

TEST_F(OptionsPageTest, OptionsReachTheControlOnApply)
{
    // Both options start off, so that one click on each box turns it on.
    control_->put_DetailViewVisible(VARIANT_FALSE);
    control_->put_MessagePreviewVisible(VARIANT_FALSE);
    open(*page_);
    auto* height = control<QLineEdit>("214");
    control<QCheckBox>("218")->click();
    // The height can be edited only while the detail view box is ticked, and this follows the
    // click at once, without Apply.
    EXPECT_TRUE(height->isEnabled());
    control<QCheckBox>("213")->click();
    height->setText("60");
    VARIANT_BOOL shown = VARIANT_FALSE;
    control_->get_DetailViewVisible(&shown);
    EXPECT_FALSE(shown);  // not before Apply
    EXPECT_EQ(page_->Apply(), S_OK);
    control_->get_DetailViewVisible(&shown);
    EXPECT_TRUE(shown);
    control_->get_MessagePreviewVisible(&shown);
    EXPECT_TRUE(shown);
    SHORT value = 0;
    control_->get_DetailViewHeight(&value);
    EXPECT_EQ(value, 60);
    // Clearing the box after Apply locks the height again, also at once.
    control<QCheckBox>("218")->click();
    EXPECT_FALSE(height->isEnabled());
}

// The control refuses a height over 100: Apply fails and the page stays dirty until the
// height is one it takes.
TEST_F(OptionsPageTest, ARefusedHeightFailsApplyAndKeepsThePageDirty)
{
    // A known height to start from, so that a refused 150 can be told from one that was stored or
    // cut down to 100.
    control_->put_DetailViewHeight(30);
    open(*page_);
    control<QLineEdit>("214")->setText("150");
    // A changed position would normally cause a reload, so the zero below shows that Apply stopped
    // at the height before it got that far.
    control<QCheckBox>("235")->click();
    EXPECT_EQ(page_->Apply(), E_INVALIDARG);
    EXPECT_EQ(page_->IsPageDirty(), S_OK);
    SHORT value = 0;
    control_->get_DetailViewHeight(&value);
    EXPECT_EQ(value, 30);
    EXPECT_EQ(view_.reloads, 0);

    // 100 is the highest value the control takes. The position change from before is still pending
    // and goes through with this Apply, which gives the one reload.
    control<QLineEdit>("214")->setText("100");
    EXPECT_EQ(page_->Apply(), S_OK);
    EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
    control_->get_DetailViewHeight(&value);
    EXPECT_EQ(value, 100);
    EXPECT_EQ(view_.reloads, 1);
}

// Apply sets the options in a fixed order on every object, then the position and the
// source when they changed, and reloads once; a refused height stops it there.
TEST_F(OptionsPageTest, ApplyOrderOnEveryObject)
{
    auto first = kv::com::make<RecordingViewer>();
    auto second = kv::com::make<RecordingViewer>();
    // The page shows the first object's values: newest, and an empty source read as the event log.
    // The second object differs in position but already holds that source text, so each object
    // needs a different write.
    second->position = obdvMessagePostionOldest;
    second->connection = sourceControlText({kEventLog, u""});
    IUnknown* objects[] = {static_cast<IDiagnosticsViewer*>(first.get()),
                           static_cast<IDiagnosticsViewer*>(second.get())};
    ASSERT_EQ(page_->SetObjects(2, objects), S_OK);
    ASSERT_EQ(page_->Activate(&parent_, QRect(0, 0, 600, 330), TRUE), S_OK);
    // Only the first list is cleared. The second is compared whole further down, which also proves
    // that opening the page wrote nothing to that object.
    first->calls.clear();
    control<QCheckBox>("217")->click();
    control<QLineEdit>("214")->setText("40");
    ASSERT_EQ(page_->Apply(), S_OK);
    // All five options go to both objects, changed or not: DetailViewVisible was false and is put
    // as false again.
    const std::vector<std::string> options{"OptionsChanged=true", "DetailViewVisible=false", "LayoutLocked=true",
                                           "MessagePreviewVisible=false", "DetailViewHeight=40"};
    auto expected = options;
    // The first object already has the position shown, so only its empty connection text is
    // replaced before the load.
    expected.insert(expected.end(), {"ConnectionString", "LoadMessages"});
    EXPECT_EQ(first->calls, expected);
    expected = options;
    // The second object moves from oldest to newest, recorded as 0, and its matching connection
    // text is left alone.
    expected.insert(expected.end(), {"InitialMessagePosition=0", "LoadMessages"});
    EXPECT_EQ(second->calls, expected);

    // Refused on the first object: nothing after it, and the page stays dirty.
    first->calls.clear();
    second->calls.clear();
    // The height box still holds 40, which is now over this object's limit.
    first->maxHeight = 30;
    control<QCheckBox>("217")->click();
    EXPECT_EQ(page_->Apply(), E_INVALIDARG);
    // The refused 40 is in the list because the recorder notes a height before it checks it.
    // Position, source and load are missing.
    EXPECT_EQ(first->calls, (std::vector<std::string>{"OptionsChanged=true", "DetailViewVisible=false",
                                                      "LayoutLocked=false", "MessagePreviewVisible=false",
                                                      "DetailViewHeight=40"}));
    EXPECT_TRUE(second->calls.empty());
    EXPECT_EQ(page_->IsPageDirty(), S_OK);
}

TEST_F(OptionsPageTest, TheSourceSettingsDialog)
{
    setConnection(sourceControlText({kEventLog, u"<Logs/>"}));
    open(*page_);
    EXPECT_EQ(control<QPlainTextEdit>("216")->toPlainText(), "Reads <Logs/>");

    // Cancelled: nothing changes.
    eventLogSettings_->answer = S_FALSE;
    control<QPushButton>("204")->click();
    EXPECT_EQ(page_->IsPageDirty(), S_FALSE);

    // Confirmed: the new settings are described and written on Apply.
    eventLogSettings_->answer = S_OK;
    eventLogSettings_->next = u"<Logs><Log>\"PC7\\ObDiag\"</Log></Logs>";
    control<QPushButton>("204")->click();
    // One entry for each press of the button. Both were given "<Logs/>", so the cancelled dialog
    // left the page's settings untouched.
    EXPECT_EQ(eventLogSettings_->configured, (std::vector<std::u16string>(2, u"<Logs/>")));
    EXPECT_EQ(control<QPlainTextEdit>("216")->toPlainText(), "Reads <Logs><Log>\"PC7\\ObDiag\"</Log></Logs>");
    EXPECT_EQ(page_->IsPageDirty(), S_OK);
    EXPECT_EQ(page_->Apply(), S_OK);
    EXPECT_EQ(utf8(connection()), utf8(sourceControlText({kEventLog, eventLogSettings_->next})));
    // Opened again, the page reads back what it wrote.
    page_->Deactivate();
    open(*page_);
    EXPECT_EQ(sourceShown(), "Event Log");
    EXPECT_EQ(control<QPlainTextEdit>("216")->toPlainText(), "Reads <Logs><Log>\"PC7\\ObDiag\"</Log></Logs>");

    // A source without reader settings: no description, "..." does nothing.
    control<QComboBox>("203")->setCurrentIndex(0);
    EXPECT_EQ(control<QPlainTextEdit>("216")->toPlainText(), "");
    control<QPushButton>("204")->click();
    // Still the two calls from before, so this press reached no adaptor.
    EXPECT_EQ(eventLogSettings_->configured.size(), 2u);
}

TEST_F(OptionsPageTest, GroupChecksReachTheControlAndCountOnlyOnceApplied)
{
    open(*page_);
    // A tick goes to the control straight away, before Apply, and still marks the page as changed.
    group("Tanks")->setCheckState(Qt::Checked);
    EXPECT_TRUE(groupSelected(u"Tanks"));
    EXPECT_EQ(page_->IsPageDirty(), S_OK);
    // Apply makes the present selection the one that closing the page goes back to.
    page_->Apply();  // commits Tanks
    page_->Deactivate();
    EXPECT_TRUE(groupSelected(u"Tanks"));

    // Unchecking every group passes an empty selection; closing without Apply restores Tanks.
    open(*page_);
    EXPECT_EQ(group("Tanks")->checkState(), Qt::Checked);
    group("Tanks")->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(groupSelected(u"Tanks"));
    // Closed without Apply, so the selection from the last Apply returns.
    page_->Deactivate();
    EXPECT_TRUE(groupSelected(u"Tanks"));
}

TEST_F(OptionsPageTest, ThePrinterFontIsStoredAtOnceChosenOrNot)
{
    open(*page_);
    // Stands in for the user. The cast to a reference throws if the page opens anything but a font
    // dialog.
    dialogs_->onDialog([](QDialog& dialog) {
        auto& fonts = dynamic_cast<QFontDialog&>(dialog);
        QFont chosen(QStringLiteral("DejaVu Sans"));
        chosen.setPointSize(12);
        chosen.setBold(true);
        chosen.setItalic(true);
        fonts.setCurrentFont(chosen);
        return int(QDialog::Accepted);
    });
    control<QPushButton>("258")->click();
    EXPECT_EQ(dialogs_->shown(), std::vector<std::string>{"ChooseFont"});
    EXPECT_EQ(control<QLabel>("263")->text(), "12");
    EXPECT_EQ(control<QLabel>("264")->text(), "Bold Italic");
    kv::com::FontValues stored;
    ASSERT_TRUE(control_->document().GetPrinterFont(stored));
    // The size is stored in ten-thousandths of a point: 12 * 10000 = 120000. The weight 700 is the
    // usual value for bold.
    EXPECT_EQ(stored.size, 120000);
    EXPECT_EQ(stored.weight, 700);
    EXPECT_TRUE(stored.italic);
    // The font has already gone into the control's document, so nothing is left for Apply to do.
    EXPECT_EQ(page_->IsPageDirty(), S_FALSE);

    // Cancelled: the font shown is stored again.
    control<QPushButton>("258")->click();
    // Read into a fresh value, so that the comparison covers what is stored now.
    kv::com::FontValues again;
    ASSERT_TRUE(control_->document().GetPrinterFont(again));
    EXPECT_EQ(again, stored);
}

TEST_F(OptionsPageTest, HelpShowsTheGeneralTopic)
{
    // The fixture has a machine root of its own, so the help file is absent until the test
    // installs it. The failed call must not reach the help service, which the count of one below
    // confirms.
    EXPECT_EQ(page_->Help(nullptr), HRESULT_FROM_WIN32(2));  // no such file
    const std::u16string file = installHelpFile();
    EXPECT_EQ(page_->Help(nullptr), S_OK);
    ASSERT_EQ(help_->shown.size(), 1u);
    EXPECT_EQ(help_->shown[0], std::make_pair(file, DWORD{4}));
}

// The frame's Help button opens the topic of the page shown: General 4, Columns 2,
// Filter 3, all in the one help file.
TEST_F(OptionsPageTest, TheFramesHelpButtonOpensEachPagesTopic)
{
    const std::u16string file = installHelpFile();
    // The order of the pages sets the tab order, and with it the topics expected below. The frame
    // is a local, so it is gone before the fixture's destructor closes page_.
    kv::ui::PropertyFrame frame(nullptr, u"", {ComPtr<IUnknown>(static_cast<IObDiagnosticsViewer*>(control_.get()))},
                                {page_, kv::com::make<CLayoutPPG>(), kv::com::make<CFiltersPPG>()}, 0x409);
    ASSERT_EQ(frame.pageCount(), 3u);
    for (int i = 0; i < 3; ++i) {
        // The tab has to be switched before the click, because Help acts on the page that is
        // current.
        frame.tabs()->setCurrentIndex(i);
        frame.findChild<QPushButton*>("Help")->click();
    }
    EXPECT_EQ(help_->shown, (std::vector<std::pair<std::u16string, DWORD>>{{file, 4}, {file, 2}, {file, 3}}));
}

}  // namespace
}  // namespace kv::diagnostics::viewer::testing
