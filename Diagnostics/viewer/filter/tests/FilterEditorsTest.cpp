// Every editor through the dialog side of the prompt service: what its controls show for a
// clause, and the clause OK gives after the user's changes.
#include "Diagnostics/viewer/filter/FilterCondition.h"
#include "Diagnostics/viewer/filter/FilterEditor.h"

#include "Diagnostics/viewer/filter/tests/LocalZone.h"
#include "platform/registry/Registry.h"
#include "platform/testing/TempMachineRoot.h"
#include "platform/testing/TestApplication.h"
#include "platform/text/Utf.h"
#include "platform/ui/ScriptedDialogPrompter.h"
#include "platform/ui/ScriptedPromptService.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>

#include <map>

namespace kv::diagnostics::viewer {
namespace {

std::string u8(std::u16string_view s) { return kv::text::utf16ToUtf8(s); }

// The dialog's named controls in id order: "id:text" for the prompt and edits,
// "id:current[items]" for lists, the checked radio button's id, date and time as ISO.
std::string describe(QDialog& dialog)
{
    // Keyed by number because findChildren follows the widget tree, whose order may change with
    // the layout. Sorting by id keeps the expected texts stable.
    std::map<int, std::string> parts;
    for (QWidget* w : dialog.findChildren<QWidget*>()) {
        bool numeric = false;
        // Skips widgets that Qt creates inside others, which have no numeric name, and the buttons
        // 1 and 2, which are below 100.
        const int id = w->objectName().toInt(&numeric);
        if (!numeric || id < 100)
            continue;
        const std::string name = w->objectName().toStdString();
        if (auto* label = qobject_cast<QLabel*>(w)) {
            parts[id] = name + ":" + label->text().toStdString();
        } else if (auto* box = qobject_cast<QComboBox*>(w)) {
            QStringList items;
            for (int i = 0; i < box->count(); ++i)
                items << box->itemText(i);
            // The current text is listed apart from the items, as an editable list can hold a text
            // that is not among them and a list without a selection gives an empty one.
            parts[id] = name + ":" + box->currentText().toStdString() + "[" + items.join(",").toStdString() + "]";
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            parts[id] = name + ":" + edit->text().toStdString();
        } else if (auto* text = qobject_cast<QPlainTextEdit*>(w)) {
            parts[id] = name + ":" + text->toPlainText().toStdString();
        } else if (auto* radio = qobject_cast<QRadioButton*>(w)) {
            // An unchecked button leaves no entry at all, so the expected text names just the
            // chosen one of a pair.
            if (radio->isChecked())
                parts[id] = name + ":checked";
        } else if (auto* time = qobject_cast<QTimeEdit*>(w)) {
            parts[id] = name + ":" + time->time().toString("HH:mm:ss").toStdString();
        } else if (auto* date = qobject_cast<QDateEdit*>(w)) {
            parts[id] = name + ":" + date->date().toString("yyyy-MM-dd").toStdString();
        }
    }
    std::string out;
    for (const auto& [id, part] : parts)
        out += (out.empty() ? "" : "|") + part;
    return out;
}

// Finds a child by type and name. A missing one is recorded as a failure and returned as null; an
// ASSERT would not compile here, because the function returns a value.
template <class T>
T* control(QDialog& dialog, const char* id)
{
    T* found = dialog.findChild<T*>(id);
    EXPECT_TRUE(found) << id;
    return found;
}

using Change = std::function<void(QDialog&)>;

Change pick(const char* id, const char* text)
{
    // The change runs later, inside the dialog handler, so it copies its arguments. For the two
    // texts that copies just the pointers, which is why callers pass string literals.
    return [=](QDialog& d) {
        auto* box = control<QComboBox>(d, id);
        const int at = box->findText(text);
        // Without this check an unknown text would give index -1 and clear the selection, and the
        // test would go on with a different change than the one asked for.
        ASSERT_GE(at, 0) << text;
        box->setCurrentIndex(at);
    };
}

Change type(const char* id, QString text)
{
    // Tries the kinds of control that accept typing in turn, so a test needs no knowledge of which
    // one an editor uses for its value. The last case works on editable lists, such as the
    // provider's.
    return [=](QDialog& d) {
        if (auto* edit = d.findChild<QLineEdit*>(id))
            edit->setText(text);
        else if (auto* plain = d.findChild<QPlainTextEdit*>(id))
            plain->setPlainText(text);
        else if (auto* box = d.findChild<QComboBox*>(id))
            box->setEditText(text);
        else
            ADD_FAILURE() << id;
    };
}

Change check(const char* id)
{
    return [=](QDialog& d) { control<QRadioButton>(d, id)->setChecked(true); };
}

Change moment(QDate date, QTime time)
{
    // Date and time are separate controls but form one local moment, so both are set before OK
    // converts it.
    return [=](QDialog& d) {
        control<QDateEdit>(d, "232")->setDate(date);
        control<QTimeEdit>(d, "233")->setTime(time);
    };
}

Change both(Change a, Change b)
{
    // Applies the changes in the order given, a before b.
    return [=](QDialog& d) { a(d), b(d); };
}

// The third entry has value 4 at index 2, so a mix-up of index and value shows in the results.
constexpr std::u16string_view kStates =
    u"<EnumMap><element value=\"1\"><Text>Running</Text></element><element value=\"2\"><Text>Stopped</Text>"
    u"</element><element value=\"4\"><Text>Fault</Text></element></EnumMap>";

class FilterEditorsTest : public ::testing::Test {
protected:
    // Qt needs an application object before the first widget is made, so it is set up before any
    // test body runs.
    FilterEditorsTest() { kv::testing::testApplication(); }

    // Opens the editor of `typeWord` on the clause, records what it shows, applies the
    // change and presses OK; the editor's result.
    std::optional<std::u16string> edit(std::u16string_view typeWord, EditorRequest request, const Change& change,
                                       std::string& shown)
    {
        // The handler stands in for the user while Edit waits for the dialog. The controls are
        // described before the change is applied, so the recorded text shows what the clause alone
        // produced.
        dialogs_.onDialog([&](QDialog& dialog) {
            shown = describe(dialog);
            if (dialog.windowTitle() != "Filter Wizard")
                ADD_FAILURE() << dialog.windowTitle().toStdString();
            // An empty change means that the user presses OK without touching anything.
            if (change)
                change(dialog);
            // 1 is the name of the OK button. The click goes through the dialog's own handling, so
            // value checks and clause writing run as they would for a user.
            control<QPushButton>(dialog, "1")->click();
            // Returns what the click led to instead of assuming acceptance: if OK did not close
            // the dialog, the result is still 0 and the edit counts as cancelled.
            return dialog.result();
        });
        return EditorFor(typeWord)->Edit(request, context_);
    }

    kv::testing::TempMachineRoot root_;
    kv::ui::ScriptedDialogPrompter dialogs_;
    kv::ui::ScriptedPromptService prompts_;
    // Declared after the two services because members are initialized in order and the context is
    // built from them. The fixed clock gives a new date line a known start, 07:00 in Central
    // Europe.
    EditorContext context_{dialogs_, prompts_, nullptr, [] {
                               return std::chrono::system_clock::from_time_t(1038722400);  // 12/01/02 06:00:00 UTC
                           }};
};

// The type word is matched without regard to letter case. An unknown word such as long, or an
// empty one, falls back to the text editor, 135.
TEST_F(FilterEditorsTest, EditorOfATypeWord)
{
    const struct {
        std::u16string typeWord;
        std::string dialog;
    } rows[] = {
        {u"String", "135"},   {u"string", "135"},   {u"number", "136"},   {u"Number", "136"},
        {u"AUDIENCE", "137"}, {u"severity", "138"}, {u"DateTime", "140"}, {u"provider", "141"},
        {u"boolean", "148"},  {u"Enumeration", "149"}, {u"long", "135"},   {u"", "135"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(EditorFor(row.typeWord)->DialogId(), row.dialog) << u8(row.typeWord);
}

TEST_F(FilterEditorsTest, OpeningAndOk)
{
    // The date rows show local time but store UTC, so both the shown text and the result depend on
    // this zone.
    LocalZone zone(kCentralEurope);
    // Five characters over the limit of 1000 that a text value may have; cut is the clause
    // expected once the surplus is dropped.
    const QString long1005(1005, QChar('a'));
    const std::u16string cut = u" = '" + std::u16string(1000, u'a') + u"'";
    // Each row gives the clause the editor opens on, the controls it must show, the user's change
    // and the clause after OK. No result is expected where the stored number matches no item, as
    // with audience 3: nothing is selected, so OK has nothing to write. In the last row 00:30 on 1
    // December is 23:30 UTC on 30 November, so the date changes too.
    const struct {
        const char* name;
        std::u16string typeWord;
        std::u16string field;
        std::u16string clause;
        std::string shown;
        Change change;
        std::optional<std::u16string> result;
    } rows[] = {
        {"string, new", u"String", u"location", u"", "228:|230:Where Location:|234:Equals[Equals,Contains,Not equal to]",
         {}, u" = ''"},
        {"string, contains", u"String", u"location", u" LIKE '%pump%'",
         "228:pump|230:Where Location:|234:Contains[Equals,Contains,Not equal to]", type("228", "it's"),
         u" LIKE '%it''s%'"},
        {"string, not equal to equals", u"String", u"location", u"<> 'x'",
         "228:x|230:Where Location:|234:Not equal to[Equals,Contains,Not equal to]", pick("234", "Equals"), u" = 'x'"},
        {"string, quote", u"String", u"location", u"= 'it''s'",
         "228:it's|230:Where Location:|234:Equals[Equals,Contains,Not equal to]", {}, u" = 'it''s'"},
        {"string, value cut", u"String", u"location", u"", "228:|230:Where Location:|234:Equals[Equals,Contains,Not equal to]",
         type("228", long1005), cut},
        {"number, new", u"number", u"verbosity", u"", "228:0|230:Where Verbosity is:|234:<[<,<=,=,<>,>=,>]", {}, u" < 0"},
        {"number, read back", u"number", u"verbosity", u"> 12", "228:12|230:Where Verbosity is:|234:>[<,<=,=,<>,>=,>]",
         pick("234", "<="), u" <= 12"},
        {"number, other field above 100", u"number", u"count", u"", "228:0|230:Where count is:|234:<[<,<=,=,<>,>=,>]",
         type("228", "150"), u" < 150"},
        {"boolean, new", u"boolean", u"acked", u"", "230:Where Acknowledged equals:|246:checked", {}, u" = 'true'"},
        {"boolean, false", u"boolean", u"acked", u" = 'false'", "230:Where Acknowledged equals:|247:checked",
         check("246"), u" = 'true'"},
        {"audience, new", u"audience", u"audience", u"",
         "230:Where Audience equals:|234:Operator[Developer,Engineer,Operator]", {}, u"=8"},
        {"audience, changed", u"audience", u"audience", u"=2",
         "230:Where Audience equals:|234:Developer[Developer,Engineer,Operator]", pick("234", "Engineer"), u"=4"},
        {"audience, no item", u"audience", u"audience", u"=3",
         "230:Where Audience equals:|234:[Developer,Engineer,Operator]", {}, std::nullopt},
        {"severity, new", u"severity", u"severity", u"",
         "230:Where Severity equals:|234:Error[Audit,Error,Information,Warning]", {}, u"=1"},
        {"severity, audit", u"severity", u"severity", u"=8",
         "230:Where Severity equals:|234:Audit[Audit,Error,Information,Warning]", pick("234", "Warning"), u"=2"},
        {"severity, no item", u"severity", u"severity", u"=3",
         "230:Where Severity equals:|234:[Audit,Error,Information,Warning]", {}, std::nullopt},
        {"enumeration, new", u"enumeration", u"state", u"",
         "230:Where State:|234:Equals[Equals,Not equal to]|235:Running[Running,Stopped,Fault]", {}, u" =  1"},
        {"enumeration, not equal", u"enumeration", u"state", u" <>  4",
         "230:Where State:|234:Not equal to[Equals,Not equal to]|235:Fault[Running,Stopped,Fault]", pick("235", "Stopped"),
         u" <>  2"},
        {"enumeration, one space", u"enumeration", u"state", u"= 4",
         "230:Where State:|234:Equals[Equals,Not equal to]|235:Running[Running,Stopped,Fault]", {}, u" =  1"},
        {"datetime, new", u"datetime", u"datetime", u"",
         "230:Where Date/Time is:|232:2002-12-01|233:07:00:00|234:<[<,<=,=,>=,>]", {}, u"<'12/01/02 06:00:00'"},
        {"datetime, summer", u"datetime", u"datetime", u">='07/01/02 10:00:00'",
         "230:Where Date/Time is:|232:2002-07-01|233:12:00:00|234:>=[<,<=,=,>=,>]", {}, u">='07/01/02 10:00:00'"},
        {"datetime, changed", u"datetime", u"datetime", u"='07/01/02 10:00:00'",
         "230:Where Date/Time is:|232:2002-07-01|233:12:00:00|234:=[<,<=,=,>=,>]",
         both(pick("234", ">"), moment(QDate(2002, 12, 1), QTime(0, 30, 0))), u">'11/30/02 23:30:00'"},
    };
    // Audience and severity are left out on purpose, and get an empty title below: their prompts
    // do not depend on it.
    const std::map<std::u16string, std::u16string> titles = {
        {u"location", u"Location"}, {u"verbosity", u"Verbosity"}, {u"acked", u"Acknowledged"},
        {u"state", u"State"},       {u"datetime", u"Date/Time"},  {u"count", u"count"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto title = titles.find(row.field);
        std::string shown;
        // The same schema goes to every editor. Its states appear in the enumeration rows alone,
        // which shows that the others ignore it.
        const auto result = edit(row.typeWord,
                                 {row.field, title == titles.end() ? u"" : title->second, row.clause,
                                  std::u16string(kStates)},
                                 row.change, shown);
        EXPECT_EQ(shown, row.shown);
        // A missing result is turned into a word, so that it cannot be mistaken for an empty
        // clause.
        EXPECT_EQ(result ? u8(*result) : "(none)", row.result ? u8(*row.result) : "(none)");
    }
    // None of the rows may raise a message, not even count with 150, since the limit of 100
    // applies to verbosity.
    EXPECT_TRUE(prompts_.shown().empty());
}

TEST_F(FilterEditorsTest, VerbosityOutOfRangeKeepsTheDialogOpen)
{
    bool stillOpen = false;
    dialogs_.onDialog([&](QDialog& dialog) {
        // The dialog has to be visible first, or the check after the click could not tell a dialog
        // that stayed open from one that was never shown.
        dialog.show();
        type("228", "150")(dialog);
        control<QPushButton>(dialog, "1")->click();
        // A refused OK leaves both signs untouched: the window is still visible and no result has
        // been set.
        stillOpen = dialog.isVisible() && dialog.result() == 0;
        // The same dialog then accepts 100, the highest value allowed, so the refusal did not
        // block later input.
        type("228", "100")(dialog);
        control<QPushButton>(dialog, "1")->click();
        return dialog.result();
    });
    // The field is spelled with a capital here, which the range check must still recognize as
    // verbosity.
    EXPECT_EQ(EditorFor(u"number")->Edit({u"Verbosity", u"Verbosity", u"", u""}, context_), u" < 100");
    EXPECT_TRUE(stillOpen);
    // Exactly one message: the refused 150 raises it and the accepted 100 does not.
    ASSERT_EQ(prompts_.shown().size(), 1u);
    EXPECT_EQ(prompts_.shown()[0].text, u"The value must be between 0 and 100.");
    EXPECT_EQ(prompts_.shown()[0].caption, u"");
}

TEST_F(FilterEditorsTest, ProvidersFromTheEventLogKey)
{
    // The ids swap roles compared with the text editor: 234 is the provider and 235 the operator.
    // Providers are listed in sorted order whatever order their keys were created in. A clause
    // naming a provider that is not in the list keeps its text and is written back unchanged, and
    // with no key at all a name can still be typed.
    const struct {
        std::vector<std::string> sources;  // none: no key
        std::u16string clause;
        std::string shown;
        Change change;
        std::u16string result;
    } rows[] = {
        {{"ZMT-1 Driver", "Kelvane", "SIM-1"}, u" = 'SIM-1'",
         "230:Where Provider:|234:SIM-1[Kelvane,SIM-1,ZMT-1 Driver]|235:Equals[Equals,Contains,Not equal to]",
         pick("234", "Kelvane"), u" = 'Kelvane'"},
        {{"ZMT-1 Driver", "Kelvane"}, u" <> 'sim-1'",
         "230:Where Provider:|234:sim-1[Kelvane,ZMT-1 Driver]|235:Not equal to[Equals,Contains,Not equal to]", {},
         u" <> 'sim-1'"},
        {{}, u"", "230:Where Provider:|234:[]|235:Equals[Equals,Contains,Not equal to]",
         both(type("234", "TEST-1's"), pick("235", "Contains")), u" LIKE '%TEST-1''s%'"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.shown);
        const std::string key = "SYSTEM\\CurrentControlSet\\Services\\Eventlog\\ObDiag";
        // Clears what the previous row left behind. The result is not checked because the first
        // row has nothing to delete, and the last row relies on the key staying absent.
        kv::registry::Key::deleteKey(kv::registry::Hive::LocalMachine, key);
        for (const auto& source : row.sources) {
            kv::registry::Key created;
            // Creating the subkey also creates the parent key deleted above, so no separate step
            // is needed for it.
            ASSERT_EQ(kv::registry::Key::create(kv::registry::Hive::LocalMachine, key + "\\" + source, created), 0);
        }
        std::string shown;
        // The question mark stands for a cancelled edit, which no row expects, so it shows up as a
        // mismatch.
        EXPECT_EQ(u8(edit(u"provider", {u"provider", u"Provider", row.clause, u""}, row.change, shown).value_or(u"?")),
                  u8(row.result));
        EXPECT_EQ(shown, row.shown);
    }
}

TEST_F(FilterEditorsTest, PromptTakesAtMost259Characters)
{
    std::string shown;
    // Where and its space take 6 of the 259 characters, which leaves 253 for the title. The rest
    // of the title and the closing colon are cut off.
    const std::u16string title(300, u'x');
    edit(u"String", {u"f", title, u"", u""}, {}, shown);
    // Compares up to the separator after the prompt, leaving the operator list out of it.
    EXPECT_EQ(shown.substr(0, shown.find('|', shown.find("230:"))),
              "228:|230:Where " + std::string(259 - 6, 'x'));
}

// Create keeps a condition only when its editor confirmed it; Edit on cancel changes
// nothing.
TEST_F(FilterEditorsTest, CreateAndEditFollowTheEditor)
{
    const DisplayNameTable names = {{u"location", u"Location"}};
    // 2 is the name of the Cancel button. Create must then return null, so the caller never gets a
    // line without a confirmed clause.
    dialogs_.onDialog([](QDialog& dialog) {
        control<QPushButton>(dialog, "2")->click();
        return dialog.result();
    });
    EXPECT_EQ(CFilterCondition::Create(context_, &names, u"location", u"String", u""), nullptr);

    dialogs_.onDialog([](QDialog& dialog) {
        type("228", "Line 4")(dialog);
        control<QPushButton>(dialog, "1")->click();
        return dialog.result();
    });
    auto created = CFilterCondition::Create(context_, &names, u"location", u"String", u"");
    ASSERT_TRUE(created);
    // The two spaces are the pattern's own and the one that starts the clause.
    EXPECT_EQ(created->GetFilterText(true), u"location  = 'Line 4'");

    // The text is changed before cancelling, to prove that the edit works on the controls and
    // reaches the line only through OK.
    dialogs_.onDialog([](QDialog& dialog) {
        type("228", "Press")(dialog);
        control<QPushButton>(dialog, "2")->click();
        return dialog.result();
    });
    EXPECT_FALSE(created->Edit(context_));
    EXPECT_EQ(created->Line().clause, u" = 'Line 4'");

    // A dialog that cannot be shown counts as cancelled.
    EXPECT_FALSE(created->Edit(context_));
    // Both calls to Create and both to Edit are recorded, the last one included, and each asked
    // for the text editor.
    EXPECT_EQ(dialogs_.shown(), (std::vector<std::string>{"135", "135", "135", "135"}));
}

}  // namespace
}  // namespace kv::diagnostics::viewer
