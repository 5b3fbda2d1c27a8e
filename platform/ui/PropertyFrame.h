// The property frame: a modal dialog that shows property pages for a set of objects, one
// tab per page, with OK, Cancel, Apply and Help. Apply is enabled once a page reports that
// it is dirty; Apply and OK apply every dirty page in order; a page whose Apply fails is
// selected and the frame stays open (OK does not close it). Help asks the page shown, when
// that page names a help file.
#pragma once

#include "platform/com/ComPtr.h"
#include "platform/ui/DialogPrompter.h"
#include "platform/ui/PropertyPage.h"

#include <QDialog>

#include <atomic>
#include <string>
#include <vector>

class QPushButton;
class QTabWidget;

namespace kv::ui {

class PropertyFrame : public QDialog {
public:
    // Activates each page for `objects`; a page that cannot be set up is left out.
    PropertyFrame(QWidget* parent, const std::u16string& caption, std::vector<kv::com::ComPtr<IUnknown>> objects,
                  std::vector<kv::com::ComPtr<IPropertyPage>> pages, LCID lcid);
    ~PropertyFrame() override;

    // Applies the dirty pages; FALSE (and that page selected) at the first that fails.
    bool applyPages();
    std::size_t pageCount() const { return pages_.size(); }
    QTabWidget* tabs() const { return tabs_; }

    void accept() override;

private:
    // The container's side of each page: dirtiness enables Apply.
    class Site final : public IPropertyPageSite {
    public:
        Site(PropertyFrame& frame, LCID lcid) : frame_(frame), lcid_(lcid) {}
        HRESULT QueryInterface(REFIID riid, void** ppv) override;
        ULONG AddRef() override { return ++refs_; }
        ULONG Release() override { return --refs_; }  // lives as long as the frame
        HRESULT OnStatusChange(DWORD dwFlags) override;
        HRESULT GetLocaleID(LCID* pLocaleID) override;
        HRESULT GetPageContainer(IUnknown** ppUnk) override;

    private:
        PropertyFrame& frame_;
        const LCID lcid_;
        std::atomic<ULONG> refs_{0};
    };

    void closePages();

    Site site_;
    std::vector<kv::com::ComPtr<IPropertyPage>> pages_;
    QTabWidget* tabs_ = nullptr;
    QPushButton* apply_ = nullptr;
};

// OleCreatePropertyFrame: creates the pages by class id and runs the frame through
// `dialogs`. S_OK however the frame ended; the first failure to create a page otherwise.
HRESULT OleCreatePropertyFrame(DialogPrompter& dialogs, QWidget* parent, const std::u16string& caption, ULONG cObjects,
                               IUnknown** ppUnk, ULONG cPages, const CLSID* pPageClsID, LCID lcid);

}  // namespace kv::ui
