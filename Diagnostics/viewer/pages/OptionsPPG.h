// COptionsPPG (coclass OptionsPPG): the viewer's General page (template 123). It chooses
// the message source with its reader settings, the first message shown, the detail pane
// and its height, the preview, the layout lock, the field groups and the printer font.
#pragma once

#include "Diagnostics/viewer/control/ViewerInterfaces.h"
#include "Diagnostics/viewer/pages/MessageSources.h"
#include "platform/com/ComObject.h"
#include "platform/com/StdFont.h"
#include "platform/ui/PropertyPageImpl.h"

#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;

namespace kv::diagnostics::viewer {

class COptionsPPG
    : public kv::com::ComObject<COptionsPPG, kv::com::Entry<IPropertyPage, IPropertyPage2>,
                                kv::com::Entry<IPropertyPage2>>,
      public kv::ui::PropertyPageImpl {
public:
    static constexpr const char* kDialogId = "123";
    static constexpr DWORD kHelpContext = 4;

    explicit COptionsPPG(SourceServices services = SourceServices::registered());

    // Closes a page that is still open, so that the control forgets it.
    ~COptionsPPG();

    HRESULT Apply() override;
    HRESULT Help(LPCOLESTR pszHelpDir) override;

    // The page's actions, as its controls run them.
    void configureSource();
    void chooseFont();

protected:
    QWidget* createPage(QWidget* parent) override;
    void pageClosing() override;

private:
    void fillPage();
    void fillGroups(IDiagnosticsViewerSupport& support);
    void showFontInfo(IObDiagnosticsViewer& viewer);
    void showFont();
    void onGroupCheckChanged();
    void markDirty();
    std::u16string selectedClsid() const;

    const SourceServices services_;
    std::u16string specific_;      // the reader settings of the source
    kv::com::FontValues font_;     // the printer font as last shown
    bool initialising_ = false;

    QComboBox* source_ = nullptr;
    QPlainTextEdit* description_ = nullptr;
    QCheckBox* newestFirst_ = nullptr;
    QCheckBox* preview_ = nullptr;
    QCheckBox* details_ = nullptr;
    QLineEdit* height_ = nullptr;
    QCheckBox* locked_ = nullptr;
    QListWidget* groups_ = nullptr;
    QLabel* fontName_ = nullptr;
    QLabel* fontSize_ = nullptr;
    QLabel* fontStyle_ = nullptr;
};

}  // namespace kv::diagnostics::viewer
