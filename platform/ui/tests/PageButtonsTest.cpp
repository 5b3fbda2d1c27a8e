// OK, Apply and Cancel under a control that saves its pages on Apply.
#include "platform/com/ComObject.h"
#include "platform/testing/TestApplication.h"
#include "platform/ui/PageButtons.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// A control whose only member is Apply, answering `result`.
class PagesControl : public kv::com::ComObject<PagesControl, kv::com::Entry<IDispatch>>, public IDispatch {
public:
    // What Invoke answers for Apply; a test sets it before clicking.
    HRESULT result = S_OK;
    int applied = 0;

    HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // Looks at names[0] only and compares case-sensitively: "Apply" gives id 1, any other name
    // DISPID_UNKNOWN with an error.
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* id) override
    {
        *id = std::u16string_view(names[0]) == u"Apply" ? 1 : DISPID_UNKNOWN;
        return *id == 1 ? S_OK : DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (id != 1)
            return DISP_E_MEMBERNOTFOUND;
        // Counted before the result is returned, so an Apply that fails still counts; the E_FAIL
        // row expects applied to be 1.
        ++applied;
        return result;
    }
};

// A control without Apply.
class PlainControl : public PagesControl {
public:
    // Only the name lookup differs from the base. The inherited Invoke would still answer id 1,
    // but this lookup never hands that id out.
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID* id) override
    {
        *id = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
};

struct Case {
    const char* name;
    QDialogButtonBox::StandardButton button;
    HRESULT result;
    int applied;
    bool closes;
};

class PageButtons : public ::testing::TestWithParam<Case> {};

TEST_P(PageButtons, SaveAndClose)
{
    // The application must exist before the QWidget below is constructed.
    kv::testing::testApplication();
    auto control = kv::com::make<PagesControl>();
    control->result = GetParam().result;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    ASSERT_TRUE(kv::ui::savesPages(control.get()));
    QDialogButtonBox* buttons = kv::ui::addPageButtons(window, *layout, control.get());
    window.show();
    // click() emits its signal synchronously, so the outcome can be checked at once without
    // running an event loop.
    buttons->button(GetParam().button)->click();
    EXPECT_EQ(control->applied, GetParam().applied);
    EXPECT_EQ(window.isVisible(), !GetParam().closes);
}

// Closing depends on the save: OK with S_OK applies once and closes, while OK with E_FAIL applies
// once and stays open. Cancel closes with a count of 0.
INSTANTIATE_TEST_SUITE_P(
    Buttons, PageButtons,
    ::testing::Values(Case{"OkSavesAndCloses", QDialogButtonBox::Ok, S_OK, 1, true},
                      Case{"OkThatFailsStaysOpen", QDialogButtonBox::Ok, E_FAIL, 1, false},
                      Case{"ApplySavesAndStaysOpen", QDialogButtonBox::Apply, S_OK, 1, false},
                      Case{"CancelClosesUnsaved", QDialogButtonBox::Cancel, S_OK, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PageButtonsFor, OnlyAControlWithApply)
{
    // The temporary pointer lives until the end of the full expression, so the raw pointer is
    // valid for the whole call.
    EXPECT_FALSE(kv::ui::savesPages(kv::com::make<PlainControl>().get()));
    // A null control is a permitted argument and counts as having no pages to save.
    EXPECT_FALSE(kv::ui::savesPages(nullptr));
}

}  // namespace
