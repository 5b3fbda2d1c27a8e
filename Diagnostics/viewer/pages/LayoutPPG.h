// CLayoutPPG (coclass LayoutPPG): the viewer's Columns page (template 128). It splits the
// control's columns into hidden and displayed ones, orders the displayed ones, sets their
// widths, and writes visibility, order and width back through the Columns collection.
#pragma once

#include "Diagnostics/viewer/control/ViewerInterfaces.h"
#include "Diagnostics/viewer/pages/ColumnLists.h"
#include "platform/com/ComObject.h"
#include "platform/ui/PropertyPageImpl.h"

class QLineEdit;
class QListWidget;
class QPushButton;

namespace kv::diagnostics::viewer {

class CLayoutPPG
    : public kv::com::ComObject<CLayoutPPG, kv::com::Entry<IPropertyPage, IPropertyPage2>,
                                kv::com::Entry<IPropertyPage2>, kv::com::Entry<ILayoutPPG>>,
      public kv::ui::PropertyPageImpl,
      public ILayoutPPG {
public:
    static constexpr const char* kDialogId = "128";
    static constexpr DWORD kHelpContext = 2;

    CLayoutPPG();

    // Closes a page that is still open, so that the control forgets it.
    ~CLayoutPPG();

    HRESULT Apply() override;
    HRESULT Help(LPCOLESTR pszHelpDir) override;

    // ILayoutPPG: both lists anew from the control's columns (E_FAIL at a column
    // without a title; the lists keep what came before it).
    HRESULT LoadListBox() override;

protected:
    QWidget* createPage(QWidget* parent) override;
    void pageClosing() override;

private:
    HRESULT fillLists();
    // Shows the model in the widgets and enables the controls.
    void showLists();
    void updateControls();
    void changed();
    IUnknown* firstObject() const { return objects().empty() ? nullptr : objects().front().get(); }

    ColumnLists lists_;
    bool showing_ = false;
    bool opening_ = false;  // the window is being made

    QListWidget* hidden_ = nullptr;
    QListWidget* displayed_ = nullptr;
    QLineEdit* width_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* up_ = nullptr;
    QPushButton* down_ = nullptr;
};

}  // namespace kv::diagnostics::viewer
