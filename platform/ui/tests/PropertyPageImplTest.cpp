// The common page part: the widget's life inside its parent, the site told once when the
// page becomes dirty, the page information in task memory, and the objects kept.
#include "platform/ui/PropertyPageImpl.h"
#include "platform/testing/TestApplication.h"

#include "platform/com/ComObject.h"
#include "platform/com/Memory.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QRect>

#include <cstdlib>

namespace kv::ui {
namespace {

// Calls the page interface directly, as a property frame would, with a bare QWidget as parent and
// a site that records what it is told. EditPage supplies the widget and marks itself dirty on text
// changes, which the common part turns into IsPageDirty answers and calls to the site. The widget
// exists between Activate and Deactivate, and calls outside that order are expected to give
// E_UNEXPECTED.
void ensureApplication() { kv::testing::testApplication(); }

class EditPage : public kv::com::ComObject<EditPage, kv::com::Entry<IPropertyPage, IPropertyPage2>,
                                           kv::com::Entry<IPropertyPage2>>,
                 public PropertyPageImpl {
public:
    // Sets the values GetPageInfo must report. The doc string is left empty, which is the case
    // expected to come back as null.
    EditPage()
    {
        info_.title = u"Edit";
        info_.helpFile = u"edit.chm";
        info_.helpContext = 7;
        info_.size = {120, 40};
    }
    HRESULT Apply() override
    {
        setDirty(false);
        return S_OK;
    }
    // Usable only while the page is active, since createPage makes the line edit. setText() emits
    // textChanged but not textEdited.
    void type(const QString& text) { edit_->setText(text); }
    int closings = 0;

protected:
    QWidget* createPage(QWidget* parent) override
    {
        auto* page = new QWidget(parent);
        edit_ = new QLineEdit(page);
        // User input emits both signals, so one keystroke can call setDirty(true) twice; the site
        // must still hear of it only once.
        QObject::connect(edit_, &QLineEdit::textEdited, [this] { setDirty(true); });
        QObject::connect(edit_, &QLineEdit::textChanged, [this] { setDirty(true); });
        return page;
    }
    // Counts the closing hook, which must run once for an Activate and Deactivate pair.
    void pageClosing() override { ++closings; }

private:
    // Not owned here: the line edit is a child of the page widget and is destroyed with it.
    QLineEdit* edit_ = nullptr;
};

// Keeps each status it receives in order, so a test can check both how often it was told and with
// which flags.
class CountingSite : public kv::com::ComObject<CountingSite, kv::com::Entry<IPropertyPageSite>>,
                     public IPropertyPageSite {
public:
    HRESULT OnStatusChange(DWORD flags) override
    {
        statuses.push_back(flags);
        return S_OK;
    }
    HRESULT GetLocaleID(LCID* id) override { return id ? (*id = 0x409, S_OK) : E_INVALIDARG; }
    HRESULT GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
    std::vector<DWORD> statuses;
};

class PropertyPageImplTest : public ::testing::Test {
protected:
    // Widgets need the application first.
    const bool application_ = (ensureApplication(), true);
    // Members are initialized in declaration order, so this must stay below application_; a
    // QWidget cannot be built without an application.
    QWidget parent_;
    kv::com::ComPtr<EditPage> page_ = kv::com::make<EditPage>();
    kv::com::ComPtr<CountingSite> site_ = kv::com::make<CountingSite>();
};

TEST_F(PropertyPageImplTest, ActivatedPageLivesInItsParentUntilDeactivated)
{
    ASSERT_EQ(page_->Activate(&parent_, QRect(10, 20, 120, 40), FALSE), S_OK);
    ASSERT_EQ(parent_.findChildren<QLineEdit*>().size(), 1);
    // The line edit's parent is the widget createPage returned, which is the one Activate places
    // and Show reveals.
    const QWidget* widget = parent_.findChildren<QLineEdit*>().front()->parentWidget();
    EXPECT_EQ(widget->geometry(), QRect(10, 20, 120, 40));
    EXPECT_TRUE(widget->isHidden());
    // A second Activate without a Deactivate is refused, even with the same parent.
    EXPECT_EQ(page_->Activate(&parent_, QRect(), FALSE), E_UNEXPECTED);

    EXPECT_EQ(page_->Show(TRUE), S_OK);
    // isHidden() is used because parent_ is never shown: isVisible() would stay false even after
    // Show(TRUE).
    EXPECT_FALSE(widget->isHidden());
    EXPECT_EQ(page_->Move(QRect(0, 0, 50, 50)), S_OK);
    EXPECT_EQ(widget->geometry(), QRect(0, 0, 50, 50));

    EXPECT_EQ(page_->Deactivate(), S_OK);
    EXPECT_EQ(page_->closings, 1);
    // The widget is destroyed within Deactivate, not later by the event loop, so the widget
    // pointer above must not be used from here on.
    EXPECT_TRUE(parent_.findChildren<QLineEdit*>().isEmpty());
    EXPECT_EQ(page_->Deactivate(), E_UNEXPECTED);
    EXPECT_EQ(page_->Show(TRUE), E_UNEXPECTED);
}

TEST_F(PropertyPageImplTest, SiteHearsOnceWhenThePageBecomesDirty)
{
    ASSERT_EQ(page_->SetPageSite(site_.get()), S_OK);
    // A site cannot be replaced directly, even by itself; it has to be cleared with null first, as
    // the end of this test does.
    EXPECT_EQ(page_->SetPageSite(site_.get()), E_UNEXPECTED);
    ASSERT_EQ(page_->Activate(&parent_, QRect(0, 0, 10, 10), FALSE), S_OK);
    // Clean is S_FALSE and dirty is S_OK. Both are success codes, so a caller must compare the
    // value and not use SUCCEEDED.
    EXPECT_EQ(page_->IsPageDirty(), S_FALSE);

    page_->type("one");
    // The page is already dirty, so this second edit adds no status.
    page_->type("two");
    EXPECT_EQ(page_->IsPageDirty(), S_OK);
    EXPECT_EQ(site_->statuses, (std::vector<DWORD>{PROPPAGESTATUS_DIRTY | PROPPAGESTATUS_VALIDATE}));

    ASSERT_EQ(page_->Apply(), S_OK);
    EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
    page_->type("three");
    // Apply made the page clean, so "three" is a new change from clean to dirty: one status before
    // Apply and one after give 2.
    EXPECT_EQ(site_->statuses.size(), 2u);

    EXPECT_EQ(page_->SetPageSite(nullptr), S_OK);
    EXPECT_EQ(page_->SetPageSite(site_.get()), S_OK);
}

TEST_F(PropertyPageImplTest, PageInfoIsInTaskMemoryAndEmptyTextsAreNull)
{
    PROPPAGEINFO info{};
    // The strings come back as task memory that the caller owns, hence the two CoTaskMemFree
    // calls; the null doc string needs none.
    ASSERT_EQ(page_->GetPageInfo(&info), S_OK);
    EXPECT_EQ(info.cb, sizeof(PROPPAGEINFO));
    EXPECT_EQ(std::u16string(info.pszTitle), u"Edit");
    EXPECT_EQ(info.pszDocString, nullptr);
    EXPECT_EQ(std::u16string(info.pszHelpFile), u"edit.chm");
    EXPECT_EQ(info.dwHelpContext, 7u);
    EXPECT_EQ(info.size.cx, 120);
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszHelpFile);
    // A null output pointer is reported as an error, not written through.
    EXPECT_EQ(page_->GetPageInfo(nullptr), E_POINTER);
}

TEST_F(PropertyPageImplTest, ObjectsAreHeldUntilReplaced)
{
    auto other = kv::com::make<CountingSite>();
    IUnknown* objects[] = {static_cast<IPropertyPageSite*>(other.get())};
    ASSERT_EQ(page_->SetObjects(1, objects), S_OK);
    // A count of 1 with no array is an error, while a count of 0 with no array is valid and leaves
    // the page without objects.
    EXPECT_EQ(page_->SetObjects(1, nullptr), E_POINTER);
    EXPECT_EQ(page_->SetObjects(0, nullptr), S_OK);
}

}  // namespace
}  // namespace kv::ui
