// CFiltersPPG (coclass FiltersPPG): the viewer's Filter page (template 206). It lists the
// fields the user may filter on, shows the control's Filter as condition lines, edits
// them through the condition editors and writes them back as filter text.
#pragma once

#include "Diagnostics/viewer/control/ViewerInterfaces.h"
#include "Diagnostics/viewer/pages/FilterLines.h"
#include "platform/com/ComObject.h"
#include "platform/ui/PropertyPageImpl.h"

class QListWidget;
class QPushButton;

namespace kv::diagnostics::viewer {

class CFiltersPPG
    : public kv::com::ComObject<CFiltersPPG, kv::com::Entry<IPropertyPage, IPropertyPage2>,
                                kv::com::Entry<IPropertyPage2>, kv::com::Entry<IFiltersPPG>>,
      public kv::ui::PropertyPageImpl,
      public IFiltersPPG {
public:
    static constexpr const char* kDialogId = "206";
    static constexpr DWORD kHelpContext = 3;

    CFiltersPPG();

    // Closes a page that is still open, so that the control forgets it.
    ~CFiltersPPG();

    HRESULT Apply() override;
    HRESULT Help(LPCOLESTR pszHelpDir) override;

    // IFiltersPPG: rebuilds the Fields list; while the page opens, also reads the Filter.
    HRESULT LoadListBox() override;

    // The page's actions, as its buttons run them.
    void addCondition();
    void modifyCondition();
    void setConnector(std::int32_t connector);
    void toggleOpen();
    void toggleClose();
    void toggleNot();
    void removeCondition();

protected:
    QWidget* createPage(QWidget* parent) override;
    void pageClosing() override;

private:
    // The type word and enumeration schema of a field's conditions.
    std::pair<std::u16string, std::u16string> conditionType(const std::u16string& fieldName) const;
    // Shows the lines again, with the model's selection.
    void showLines();
    void updateButtons();
    void changed();
    IUnknown* firstObject() const { return objects().empty() ? nullptr : objects().front().get(); }

    DisplayNameTable names_;  // only grows while the page lives
    FilterLines lines_;
    bool initialising_ = false;
    bool showing_ = false;

    QListWidget* fields_ = nullptr;
    QListWidget* conditions_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* modify_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* and_ = nullptr;
    QPushButton* or_ = nullptr;
    QPushButton* open_ = nullptr;
    QPushButton* close_ = nullptr;
    QPushButton* not_ = nullptr;
};

}  // namespace kv::diagnostics::viewer
