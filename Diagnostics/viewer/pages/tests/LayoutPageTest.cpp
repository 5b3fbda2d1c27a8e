// The Columns page on a viewer control: the lists it loads in display order, fixed widths,
// columns of groups that are not selected, moves and widths written back on Apply, and the
// control's call to load the lists again.
#include "Diagnostics/viewer/pages/ColumnWalk.h"
#include "Diagnostics/viewer/pages/FiltersPPG.h"
#include "Diagnostics/viewer/pages/LayoutPPG.h"
#include "Diagnostics/viewer/pages/tests/PageFixture.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <map>

namespace kv::diagnostics::viewer::testing {
namespace {

struct ColumnState {
    bool visible;
    LONG width;
    LONG position;
    bool operator==(const ColumnState&) const = default;
};

class LayoutPageTest : public PageFixture {
protected:
    ~LayoutPageTest() override { page_->Deactivate(); }

    // Every column of the control by title.
    std::map<std::string, ColumnState> columns()
    {
        std::map<std::string, ColumnState> states;
        ComPtr<IColumns> all;
        EXPECT_EQ(control_->get_Columns(all.put()), S_OK);
        LONG count = 0;
        all->get_Count(&count);
        for (LONG i = 0; i < count; ++i) {
            const auto column = columnAt(*all, i);
            const auto title = columnText(*column, &IColumn::get_HeaderText);
            VARIANT_BOOL visible = 0;
            ColumnState state{};
            column->get_Visible(&visible);
            column->get_Width(&state.width);
            column->get_Position(&state.position);
            state.visible = visible;
            states[kv::text::utf16ToUtf8(title.value_or(u"?"))] = state;
        }
        return states;
    }
    std::vector<std::string> items(const char* id)
    {
        std::vector<std::string> texts;
        auto* list = control<QListWidget>(id);
        for (int i = 0; i < list->count(); ++i)
            texts.push_back(list->item(i)->text().toStdString());
        return texts;
    }
    void select(const char* id, const char* title)
    {
        auto* list = control<QListWidget>(id);
        const auto found = list->findItems(title, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << title;
        list->setCurrentItem(found.front());
    }
    void click(const char* id) { control<QPushButton>(id)->click(); }

    ComPtr<CLayoutPPG> page_ = kv::com::make<CLayoutPPG>();
};

TEST_F(LayoutPageTest, LoadsTheColumnsInDisplayOrder)
{
    open(*page_);
    const auto displayed = items("220");
    const auto hidden = items("221");
    EXPECT_EQ(displayed.size() + hidden.size(), 10u);
    EXPECT_EQ(displayed.front(), "Severity");
    EXPECT_EQ(hidden, (std::vector<std::string>{"Verbosity", "Message"}));
    // Line 0 of both is selected: the severity's width cannot be set.
    EXPECT_EQ(control<QListWidget>("220")->currentRow(), 0);
    EXPECT_EQ(control<QLineEdit>("219")->text(), "28");
    EXPECT_FALSE(control<QLineEdit>("219")->isEnabled());
    EXPECT_FALSE(control<QPushButton>("224")->isEnabled());
    EXPECT_TRUE(control<QPushButton>("223")->isEnabled());
    EXPECT_EQ(page_->IsPageDirty(), S_FALSE);

    // Applied unchanged: visibility and widths stay, and the displayed columns take the
    // positions from 0 in the order shown.
    const auto before = columns();
    EXPECT_EQ(page_->Apply(), S_OK);
    const auto after = columns();
    for (const auto& [title, state] : before) {
        EXPECT_EQ(after.at(title).visible, state.visible) << title;
        EXPECT_EQ(after.at(title).width, state.width) << title;
    }
    for (std::size_t i = 0; i < displayed.size(); ++i)
        EXPECT_EQ(after.at(displayed[i]).position, LONG(i)) << displayed[i];
}

TEST_F(LayoutPageTest, MovesAndWidthsAreWrittenBack)
{
    open(*page_);
    const auto before = columns();
    select("220", "Location");
    auto* width = control<QLineEdit>("219");
    EXPECT_TRUE(width->isEnabled());
    EXPECT_EQ(page_->IsPageDirty(), S_FALSE);  // selecting marks nothing
    width->selectAll();
    QTest::keyClicks(width, "150");
    EXPECT_EQ(page_->IsPageDirty(), S_OK);
    click("224");  // Location one place up
    select("221", "Verbosity");
    click("223");  // Verbosity displayed, last
    select("220", "User");
    click("222");  // User hidden
    const auto displayed = items("220");
    ASSERT_EQ(page_->Apply(), S_OK);
    EXPECT_EQ(page_->IsPageDirty(), S_FALSE);

    const auto after = columns();
    // The displayed lines hold positions 0 on, in their order.
    for (std::size_t i = 0; i < displayed.size(); ++i) {
        EXPECT_TRUE(after.at(displayed[i]).visible) << displayed[i];
        EXPECT_EQ(after.at(displayed[i]).position, LONG(i)) << displayed[i];
    }
    EXPECT_EQ(after.at("Location").width, 150);
    EXPECT_FALSE(after.at("User").visible);
    EXPECT_FALSE(after.at("Message").visible);
    // The fixed columns keep their widths.
    for (const char* fixed : {"Severity", "Audience", "Chain"})
        EXPECT_EQ(after.at(fixed).width, before.at(fixed).width) << fixed;
}

// The control has the page load its lists anew when the General page commits a group
// choice: the new group's columns are listed then, and a move of one is written back.
TEST_F(LayoutPageTest, TheControlReloadsTheLists)
{
    open(*page_);
    const auto all = [this] {
        auto lines = items("220");
        const auto hidden = items("221");
        lines.insert(lines.end(), hidden.begin(), hidden.end());
        return lines;
    };
    const auto before = all();
    EXPECT_EQ(std::count(before.begin(), before.end(), "Level"), 0);

    Variant chosen;
    chosen.vt = VT_ARRAY | VT_VARIANT;
    chosen.parray = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    LONG index = 0;
    Variant tanks{std::u16string_view(u"Tanks")};
    SafeArrayPutElement(chosen.parray, &index, &tanks);
    ASSERT_EQ(control_->put_SelectedGroups(&chosen), S_OK);
    ASSERT_EQ(control_->put_OptionsChanged(VARIANT_TRUE), S_OK);
    const auto lines = all();
    ASSERT_EQ(std::count(lines.begin(), lines.end(), "Level"), 1);

    const bool shown = columns().at("Level").visible;
    select(shown ? "220" : "221", "Level");
    click(shown ? "222" : "223");
    ASSERT_EQ(page_->Apply(), S_OK);
    EXPECT_EQ(columns().at("Level").visible, !shown);
}

// Pages let go while open, or whose window went with their parent, are not called again.
TEST_F(LayoutPageTest, PagesThatAreGoneAreNotCalled)
{
    {
        auto layout = kv::com::make<CLayoutPPG>();
        auto filters = kv::com::make<CFiltersPPG>();
        open(*layout);
        open(*filters);
    }
    EXPECT_EQ(control_->OptionChanged(), S_OK);

    auto* parent = new QWidget;
    auto layout = kv::com::make<CLayoutPPG>();
    IUnknown* object = static_cast<IObDiagnosticsViewer*>(control_.get());
    ASSERT_EQ(layout->SetObjects(1, &object), S_OK);
    ASSERT_EQ(layout->Activate(parent, QRect(0, 0, 600, 330), TRUE), S_OK);
    delete parent;
    EXPECT_EQ(layout->LoadListBox(), S_OK);
    EXPECT_EQ(control_->OptionChanged(), S_OK);
}

TEST_F(LayoutPageTest, HelpShowsTheColumnsTopic)
{
    installHelpFile();
    EXPECT_EQ(page_->Help(nullptr), S_OK);
    ASSERT_EQ(help_->shown.size(), 1u);
    EXPECT_EQ(help_->shown[0].second, DWORD{2});
}

}  // namespace
}  // namespace kv::diagnostics::viewer::testing
