/*
 * Holds the state that property pages share and guards the order of calls on it. Activate creates
 * the widget, Show and Move need it, and Deactivate destroys it; a call out of that order gets
 * E_UNEXPECTED. The site and objects are kept separately and may be set with or without a widget.
 */
#include "platform/ui/PropertyPageImpl.h"

#include "platform/com/Memory.h"

#include <QRect>

namespace kv::ui {

// The derived part is already gone here, so pageClosing runs as the empty base version.
PropertyPageImpl::~PropertyPageImpl() { destroyWidget(); }

HRESULT PropertyPageImpl::SetPageSite(IPropertyPageSite* pPageSite)
{
    // A site may be set once; it is released with a null site before another one.
    if (pPageSite && site_)
        return E_UNEXPECTED;
    site_ = pPageSite;
    return S_OK;
}

HRESULT PropertyPageImpl::Activate(QWidget* parent, const QRect& rect, BOOL)
{
    if (widget_)
        return E_UNEXPECTED;
    QWidget* page = createPage(parent);
    if (!page)
        return E_FAIL;
    widget_ = page;
    page->setGeometry(rect);
    page->hide();
    return S_OK;
}

HRESULT PropertyPageImpl::Deactivate()
{
    if (!widget_)
        return E_UNEXPECTED;
    destroyWidget();
    return S_OK;
}

// The QPointer turns null on delete, also when the parent widget deletes the page first, so a
// second call does nothing and Activate can run again.
void PropertyPageImpl::destroyWidget()
{
    if (!widget_)
        return;
    pageClosing();
    delete widget_.data();
}

HRESULT PropertyPageImpl::GetPageInfo(PROPPAGEINFO* pPageInfo)
{
    if (!pPageInfo)
        return E_POINTER;
    const auto optional = [](const std::u16string& text) -> LPOLESTR {
        return text.empty() ? nullptr : kv::com::taskMemString(text);
    };
    PROPPAGEINFO out{};
    out.cb = sizeof(PROPPAGEINFO);
    out.pszTitle = kv::com::taskMemString(info_.title);
    out.pszDocString = optional(info_.docString);
    out.pszHelpFile = optional(info_.helpFile);
    // A null optional string is a failure only if its text was not empty. The caller's struct
    // stays untouched on failure.
    const bool failed = !out.pszTitle || (!info_.docString.empty() && !out.pszDocString) ||
                        (!info_.helpFile.empty() && !out.pszHelpFile);
    if (failed) {
        CoTaskMemFree(out.pszTitle);
        CoTaskMemFree(out.pszDocString);
        CoTaskMemFree(out.pszHelpFile);
        return E_OUTOFMEMORY;
    }
    out.size = info_.size;
    out.dwHelpContext = info_.helpContext;
    *pPageInfo = out;
    return S_OK;
}

HRESULT PropertyPageImpl::SetObjects(ULONG cObjects, IUnknown** ppUnk)
{
    if (cObjects && !ppUnk)
        return E_POINTER;
    objects_.assign(ppUnk, ppUnk + cObjects);
    return S_OK;
}

HRESULT PropertyPageImpl::Show(BOOL bVisible)
{
    if (!widget_)
        return E_UNEXPECTED;
    widget_->setVisible(bVisible != FALSE);
    return S_OK;
}

HRESULT PropertyPageImpl::Move(const QRect& rect)
{
    if (!widget_)
        return E_UNEXPECTED;
    widget_->setGeometry(rect);
    return S_OK;
}

void PropertyPageImpl::setDirty(bool dirty)
{
    // Only the change from clean to dirty is reported: setDirty(true) twice notifies once. The
    // flag is stored first, so a site that asks IsPageDirty during the call gets S_OK.
    const bool becameDirty = dirty && !dirty_;
    dirty_ = dirty;
    if (becameDirty && site_)
        site_->OnStatusChange(PROPPAGESTATUS_DIRTY | PROPPAGESTATUS_VALIDATE);
}

}  // namespace kv::ui
