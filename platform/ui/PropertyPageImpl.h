// The common part of a property page: site, objects, dirty flag, page information and the
// life of the page's widget. A page class derives from it (and from ComObject with entries
// for IPropertyPage and IPropertyPage2), builds its widget in createPage and implements
// Apply and, when it has help, Help.
#pragma once

#include "platform/com/ComPtr.h"
#include "platform/ui/PropertyPage.h"

#include <QPointer>
#include <QWidget>

#include <string>
#include <vector>

namespace kv::ui {

// What GetPageInfo reports.
struct PageInfo {
    std::u16string title;
    std::u16string docString;
    std::u16string helpFile;
    DWORD helpContext = 0;
    SIZE size{0, 0};
};

class PropertyPageImpl : public IPropertyPage2 {
public:
    HRESULT SetPageSite(IPropertyPageSite* pPageSite) override;
    HRESULT Activate(QWidget* parent, const QRect& rect, BOOL bModal) override;
    HRESULT Deactivate() override;
    HRESULT GetPageInfo(PROPPAGEINFO* pPageInfo) override;
    HRESULT SetObjects(ULONG cObjects, IUnknown** ppUnk) override;
    HRESULT Show(BOOL bVisible) override;
    HRESULT Move(const QRect& rect) override;
    HRESULT IsPageDirty() override { return dirty_ ? S_OK : S_FALSE; }
    HRESULT Help(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT EditProperty(DISPID) override { return E_NOTIMPL; }

protected:
    PropertyPageImpl() = default;
    ~PropertyPageImpl();

    // Builds the page's widget with `parent` as its parent; called by Activate.
    virtual QWidget* createPage(QWidget* parent) = 0;
    // Called by Deactivate before the page's widget goes.
    virtual void pageClosing() {}

    // Marks the page dirty or clean; becoming dirty tells the site.
    void setDirty(bool dirty);
    bool dirty() const { return dirty_; }
    QWidget* pageWidget() const { return widget_; }
    IPropertyPageSite* pageSite() const { return site_.get(); }
    const std::vector<kv::com::ComPtr<IUnknown>>& objects() const { return objects_; }

    PageInfo info_;

private:
    void destroyWidget();

    kv::com::ComPtr<IPropertyPageSite> site_;
    std::vector<kv::com::ComPtr<IUnknown>> objects_;
    QPointer<QWidget> widget_;
    bool dirty_ = false;
};

}  // namespace kv::ui
