// The Filter page on a viewer control: the fields it lists, the Filter read into lines,
// adding and editing through the condition editors, the buttons, Apply with its
// parenthesis check and what it reloads, the control's call to reload the fields.
#include "Diagnostics/viewer/pages/FiltersPPG.h"
#include "Diagnostics/viewer/pages/tests/PageFixture.h"
#include "platform/text/Utf.h"

#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>


namespace kv::diagnostics::viewer::testing {
namespace {

std::string utf8(std::u16string_view text)
{
    return kv::text::utf16ToUtf8(text);
}

class FiltersPageTest : public PageFixture {
protected:
    ~FiltersPageTest() override { page_->Deactivate(); }

    std::u16string filter()
    {
        Bstr text;
        EXPECT_EQ(control_->get_Filter(text.out()), S_OK);
        return std::u16string(text.view());
    }
    void setFilter(std::u16string_view text) { control_->put_Filter(Bstr(text).get()); }
    std::vector<std::string> items(const char* id)
    {
        std::vector<std::string> texts;
        auto* list = control<QListWidget>(id);
        for (int i = 0; i < list->count(); ++i)
            texts.push_back(list->item(i)->text().toStdString());
        return texts;
    }
    void selectField(const char* title)
    {
        auto* fields = control<QListWidget>("205");
        const auto found = fields->findItems(title, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << title;
        fields->setCurrentItem(found.front());
    }
    // The next String editor sets `value` and confirms, or is cancelled.
    void answerText(std::optional<QString> value)
    {
        dialogs_->onDialog([value](QDialog& dialog) {
            if (!value)
                return int(QDialog::Rejected);
            dialog.findChild<QPlainTextEdit*>("228")->setPlainText(*value);
            dialog.findChild<QPushButton*>("1")->click();
            return dialog.result();
        });
    }
    // Which of Add, Modify, Remove, AND, OR, (, ), NOT are enabled.
    std::string buttons()
    {
        std::string state;
        for (const char* id : {"226", "208", "227", "211", "210", "212", "213", "214"})
            state += control<QPushButton>(id)->isEnabled() ? '1' : '0';
        return state;
    }

    ComPtr<CFiltersPPG> page_ = kv::com::make<CFiltersPPG>();
};

TEST_F(FiltersPageTest, ListsTheFilterableFieldsAndAnEmptyFilter)
{
    open(*page_);
    // Every listed column but the chain, sorted by title.
    const auto fields = items("205");
    EXPECT_EQ(std::count(fields.begin(), fields.end(), "Chain"), 0);
    EXPECT_EQ(std::count(fields.begin(), fields.end(), "Location"), 1);
    EXPECT_TRUE(std::is_sorted(fields.begin(), fields.end()));
    EXPECT_EQ(items("207"), std::vector<std::string>{""});
    EXPECT_EQ(buttons(), "00000000");

    // An empty filter applies nothing.
    EXPECT_EQ(page_->Apply(), S_OK);
    EXPECT_EQ(view_.reloads, 0);
    EXPECT_EQ(filter(), u"");
}

TEST_F(FiltersPageTest, AddsEditsAndAppliesConditions)
{
    open(*page_);
    selectField("Location");
    EXPECT_EQ(buttons(), "10000000");
    answerText(std::nullopt);  // cancelled: nothing added
    control<QPushButton>("226")->click();
    EXPECT_EQ(items("207").size(), 1u);
    EXPECT_EQ(page_->IsPageDirty(), S_FALSE);

    // The editor writes its clause with the operator's own leading space.
    answerText("PLC-7");
    control<QPushButton>("226")->click();
    answerText("pump");
    selectField("Message");
    control<QPushButton>("226")->click();
    EXPECT_EQ(items("207"), (std::vector<std::string>{"", "Location  = 'PLC-7'", "And Message  = 'pump'"}));
    EXPECT_EQ(buttons(), "11111111");  // line 2 selected
    control<QPushButton>("210")->click();  // OR
    control<QPushButton>("213")->click();  // )
    control<QListWidget>("207")->setCurrentRow(1);
    EXPECT_EQ(buttons(), "11100111");
    control<QPushButton>("212")->click();  // (
    EXPECT_EQ(items("207")[2], "Or Message  = 'pump')");

    // Modify line 1.
    answerText("PLC-8");
    control<QPushButton>("208")->click();
    EXPECT_EQ(items("207")[1], "(Location  = 'PLC-8'");
    EXPECT_EQ(page_->IsPageDirty(), S_OK);

    EXPECT_EQ(page_->Apply(), S_OK);
    EXPECT_EQ(utf8(filter()), "(location  = 'PLC-8' Or msgtext  = 'pump') ");
    EXPECT_EQ(view_.reloads, 1);
    EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
    // Applied again unchanged: no reload.
    EXPECT_EQ(page_->Apply(), S_OK);
    EXPECT_EQ(view_.reloads, 1);
    EXPECT_EQ(dialogs_->shown(), std::vector<std::string>(4, "135"));
}

// Unequal parentheses: string 127 with an empty caption, E_FAIL, nothing stored.
TEST_F(FiltersPageTest, UnequalParenthesesAreNotApplied)
{
    setFilter(u"location = 'a(' ");
    open(*page_);
    ASSERT_EQ(items("207").size(), 2u);
    control<QListWidget>("207")->setCurrentRow(1);
    control<QPushButton>("214")->click();  // NOT: the text changes, the count stays unequal
    EXPECT_EQ(page_->Apply(), E_FAIL);
    ASSERT_EQ(boxes_->shown().size(), 1u);
    EXPECT_EQ(utf8(boxes_->shown()[0].text),
              "The number of left and right parenthesis do not match.  Unable to save the filter.");
    EXPECT_EQ(boxes_->shown()[0].caption, u"");
    EXPECT_EQ(boxes_->shown()[0].style, 0u);
    EXPECT_EQ(page_->IsPageDirty(), S_OK);
    EXPECT_EQ(utf8(filter()), "location = 'a(' ");
    EXPECT_EQ(view_.reloads, 0);

    // A ")" balances it.
    control<QPushButton>("213")->click();
    EXPECT_EQ(page_->Apply(), S_OK);
    EXPECT_EQ(utf8(filter()), "Not (location = 'a(')) ");
}

TEST_F(FiltersPageTest, ConditionsOnUnlistedFieldsAreDroppedAndRemovalRewritesLines)
{
    setFilter(u"chain =1 And location = 'a' Or msgtext = 'b' And pump_state = 'on' ");
    open(*page_);
    EXPECT_EQ(items("207"), (std::vector<std::string>{"", "Location = 'a'", "Or Message = 'b'"}));
    // Removing line 1: the next line is rewritten as the first.
    control<QListWidget>("207")->setCurrentRow(1);
    control<QPushButton>("227")->click();
    EXPECT_EQ(items("207"), (std::vector<std::string>{"", "Message = 'b'"}));
    EXPECT_EQ(control<QListWidget>("207")->currentRow(), 1);
    EXPECT_EQ(page_->Apply(), S_OK);
    EXPECT_EQ(utf8(filter()), "msgtext = 'b' ");
    EXPECT_EQ(view_.reloads, 1);
}

// The control reloads the fields when the General page applies a group choice; the
// conditions stay as edited.
TEST_F(FiltersPageTest, TheControlReloadsTheFieldsOnly)
{
    setFilter(u"location = 'a' ");
    open(*page_);
    const std::size_t before = items("205").size();
    control<QListWidget>("207")->setCurrentRow(1);
    control<QPushButton>("214")->click();
    Variant chosen;
    chosen.vt = VT_ARRAY | VT_VARIANT;
    chosen.parray = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    LONG index = 0;
    Variant tanks{std::u16string_view(u"Tanks")};
    SafeArrayPutElement(chosen.parray, &index, &tanks);
    ASSERT_EQ(control_->put_SelectedGroups(&chosen), S_OK);
    ASSERT_EQ(control_->put_OptionsChanged(VARIANT_TRUE), S_OK);
    const auto fields = items("205");
    EXPECT_GT(fields.size(), before);
    EXPECT_EQ(std::count(fields.begin(), fields.end(), "Level"), 1);
    EXPECT_EQ(items("207"), (std::vector<std::string>{"", "Not (Location = 'a')"}));

    // Closed, the page is no longer called.
    page_->Deactivate();
    EXPECT_EQ(control_->OptionChanged(), S_OK);
}

TEST_F(FiltersPageTest, HelpShowsTheFilterTopic)
{
    installHelpFile();
    EXPECT_EQ(page_->Help(nullptr), S_OK);
    ASSERT_EQ(help_->shown.size(), 1u);
    EXPECT_EQ(help_->shown[0].second, DWORD{3});
}

}  // namespace
}  // namespace kv::diagnostics::viewer::testing
