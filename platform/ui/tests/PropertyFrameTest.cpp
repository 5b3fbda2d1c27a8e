// The property frame: one tab per page, Apply enabled by a dirty page, OK applying the
// dirty pages only, Help for the page shown, a failing page selected with the frame kept
// open, and every page closed and let go when the frame goes.
#include "platform/ui/PropertyFrame.h"
#include "platform/testing/TestApplication.h"

#include "platform/com/ComObject.h"
#include "platform/ui/PropertyPageImpl.h"
#include "platform/ui/ScriptedDialogPrompter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <cstdlib>

namespace kv::ui {
namespace {

// Drives a PropertyFrame over two TextPages by editing their line edits and pressing the frame's
// buttons, then reads counters on the pages to see which ones were called. An edit makes a page
// dirty, the frame enables Apply, and a successful Apply makes the page clean again. The fixture
// holds the pages, so they outlive each frame and can be inspected after it is gone. The last test
// goes through OleCreatePropertyFrame instead, with a scripted prompter answering the dialog.
void ensureApplication() { kv::testing::testApplication(); }

// A page with one line edit that counts its Apply and Help calls and can be told to fail. It also
// exposes the protected site, widget and object list of PropertyPageImpl to the tests.
class TextPage : public kv::com::ComObject<TextPage, kv::com::Entry<IPropertyPage, IPropertyPage2>,
                                           kv::com::Entry<IPropertyPage2>>,
                 public PropertyPageImpl {
public:
    TextPage() { info_.size = {200, 60}; }
    void setTitle(std::u16string title) { info_.title = std::move(title); }
    void setHelpFile(std::u16string file) { info_.helpFile = std::move(file); }
    HRESULT Help(LPCOLESTR) override
    {
        ++helps;
        return S_OK;
    }
    HRESULT Apply() override
    {
        ++applies;
        // A failure returns before setDirty(false), so the page stays dirty and the next OK tries
        // it again.
        if (failApply)
            return E_FAIL;
        setDirty(false);
        return S_OK;
    }
    // Null while the page has no widget, so a test may type into it only while a frame is alive.
    QLineEdit* edit() const { return pageWidget() ? pageWidget()->findChild<QLineEdit*>() : nullptr; }
    IPropertyPageSite* site() const { return pageSite(); }
    std::size_t objectCount() const { return objects().size(); }

    int applies = 0;
    int helps = 0;
    bool failApply = false;

protected:
    QWidget* createPage(QWidget* parent) override
    {
        auto* page = new QWidget(parent);
        auto* edit = new QLineEdit(page);
        // textChanged also fires for setText(), which the tests use to type; textEdited would fire
        // only for user input and leave the page clean.
        QObject::connect(edit, &QLineEdit::textChanged, [this] { setDirty(true); });
        return page;
    }
};

class PropertyFrameTest : public ::testing::Test {
protected:
    // The pages are built by the member initializers, before this body creates the application.
    // That order works because a TextPage creates its widgets only in createPage.
    PropertyFrameTest()
    {
        ensureApplication();
        first_->setTitle(u"First");
        second_->setTitle(u"Second");
    }
    // Each call makes a new frame over the same two pages and the one object, with locale 0x409.
    std::unique_ptr<PropertyFrame> frame()
    {
        return std::make_unique<PropertyFrame>(nullptr, u"Settings", std::vector<kv::com::ComPtr<IUnknown>>{object_},
                                               std::vector<kv::com::ComPtr<IPropertyPage>>{first_, second_}, 0x409);
    }
    // Finds a button by its object name, not its label; gives null if there is none.
    static QPushButton* button(PropertyFrame& frame, const char* id) { return frame.findChild<QPushButton*>(id); }

    kv::com::ComPtr<TextPage> first_ = kv::com::make<TextPage>();
    kv::com::ComPtr<TextPage> second_ = kv::com::make<TextPage>();
    // The object the pages are set on. It only has to be an IUnknown, so a third TextPage serves;
    // it never becomes a tab.
    kv::com::ComPtr<IUnknown> object_{static_cast<IPropertyPage*>(kv::com::make<TextPage>().get())};
};

TEST_F(PropertyFrameTest, ShowsEachPageAsATabForTheObjects)
{
    auto f = frame();
    ASSERT_EQ(f->tabs()->count(), 2);
    EXPECT_EQ(f->tabs()->tabText(0), "First");
    EXPECT_EQ(f->tabs()->tabText(1), "Second");
    EXPECT_EQ(f->windowTitle(), "Settings");
    EXPECT_EQ(first_->objectCount(), 1u);
    LCID lcid = 0;
    ASSERT_NE(first_->site(), nullptr);
    EXPECT_EQ(first_->site()->GetLocaleID(&lcid), S_OK);
    EXPECT_EQ(lcid, 0x409u);
    EXPECT_FALSE(button(*f, "Apply")->isEnabled());

    // Destroying the frame must clear the site, release the objects and deactivate the page. The
    // page itself survives through first_, which is what lets these checks run.
    f.reset();
    EXPECT_EQ(first_->site(), nullptr);
    EXPECT_EQ(first_->objectCount(), 0u);
    EXPECT_EQ(first_->edit(), nullptr);  // deactivated
}

TEST_F(PropertyFrameTest, ApplyAndOkApplyTheDirtyPagesOnly)
{
    auto f = frame();
    second_->edit()->setText("changed");
    EXPECT_TRUE(button(*f, "Apply")->isEnabled());
    // Only the second page is dirty here, so the counts become 0 and 1, and with no dirty page
    // left Apply is disabled again.
    button(*f, "Apply")->click();
    EXPECT_EQ(first_->applies, 0);
    EXPECT_EQ(second_->applies, 1);
    EXPECT_FALSE(button(*f, "Apply")->isEnabled());

    first_->edit()->setText("changed");
    // The second page is clean since Apply, so OK reaches the first page only and both counts end
    // at 1.
    f->accept();
    EXPECT_EQ(first_->applies, 1);
    EXPECT_EQ(second_->applies, 1);
    EXPECT_EQ(f->result(), QDialog::Accepted);
}

TEST_F(PropertyFrameTest, AFailingPageIsSelectedAndTheFrameStaysOpen)
{
    auto f = frame();
    first_->edit()->setText("a");
    second_->edit()->setText("b");
    second_->failApply = true;
    // Starting on tab 0 makes the later move to tab 1 visible as the frame's own doing.
    f->tabs()->setCurrentIndex(0);
    // open() shows the dialog and returns at once, where exec() would block the test.
    f->open();
    f->accept();
    EXPECT_TRUE(f->isVisible());
    EXPECT_EQ(f->tabs()->currentIndex(), 1);
    // The first page was applied before the second one failed; a later failure does not undo it.
    EXPECT_EQ(first_->applies, 1);

    second_->failApply = false;
    // The second page stayed dirty after its failure, so this OK applies it again and can now
    // close the frame.
    f->accept();
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(f->result(), QDialog::Accepted);
}

// Help asks the page shown, and is offered only for a page that names a help file.
TEST_F(PropertyFrameTest, HelpAsksThePageShown)
{
    // Only the second page names a help file, so Help must follow the selected tab: disabled on 0,
    // enabled on 1, disabled again on 0.
    second_->setHelpFile(u"TEST-1");
    auto f = frame();
    QPushButton* help = button(*f, "Help");
    ASSERT_NE(help, nullptr);
    EXPECT_FALSE(help->isEnabled());
    f->tabs()->setCurrentIndex(1);
    ASSERT_TRUE(help->isEnabled());
    help->click();
    EXPECT_EQ(second_->helps, 1);
    EXPECT_EQ(first_->helps, 0);
    f->tabs()->setCurrentIndex(0);
    EXPECT_FALSE(help->isEnabled());
}

TEST_F(PropertyFrameTest, CancelAppliesNothing)
{
    auto f = frame();
    // Makes the page dirty first; otherwise a count of 0 would show only that there was nothing to
    // apply.
    first_->edit()->setText("a");
    f->reject();
    EXPECT_EQ(first_->applies, 0);
}

TEST_F(PropertyFrameTest, OleCreatePropertyFrameRunsThroughTheDialogPrompter)
{
    ScriptedDialogPrompter dialogs;
    // The callback stands in for the user: it inspects the dialog and returns its result. With no
    // page classes given, the frame has no tabs.
    dialogs.onDialog([](QDialog& dialog) {
        EXPECT_EQ(dialog.findChild<QTabWidget*>("pages")->count(), 0);
        return QDialog::Rejected;
    });
    IUnknown* objects[] = {object_.get()};
    // The dialog was rejected, yet the call gives S_OK: cancelling is not an error.
    EXPECT_EQ(OleCreatePropertyFrame(dialogs, nullptr, u"Settings", 1, objects, 0, nullptr, 0x409), S_OK);
    EXPECT_EQ(dialogs.shown(), std::vector<std::string>{"PropertyFrame"});
    const CLSID unknown = kv::com::guid("0B7C5E31-9A4D-4E2F-8D6A-3C1B2E4F5A60");
    // The class is not registered, so the call fails before a dialog is shown and the count of
    // shown dialogs stays at 1.
    EXPECT_EQ(OleCreatePropertyFrame(dialogs, nullptr, u"Settings", 1, objects, 1, &unknown, 0x409),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(dialogs.shown().size(), 1u);
}

}  // namespace
}  // namespace kv::ui
