// Property pages: a page edits one or more objects inside a container (its site). The
// container activates the page inside a parent widget, shows, moves and hides it, asks
// whether it is dirty, applies it and asks it for help. Where a window handle and a
// rectangle were passed, a parent widget and a QRect in its coordinates are passed here;
// keyboard handling is the toolkit's, so there is no accelerator translation.
#pragma once

#include "platform/com/Dispatch.h"

class QRect;
class QWidget;

// What a page tells its site about itself. The strings are allocated with CoTaskMemAlloc
// and belong to the caller.
struct PROPPAGEINFO {
    ULONG cb;
    LPOLESTR pszTitle;
    SIZE size;
    LPOLESTR pszDocString;
    LPOLESTR pszHelpFile;
    DWORD dwHelpContext;
};

// The flags of IPropertyPageSite::OnStatusChange.
inline constexpr DWORD PROPPAGESTATUS_DIRTY = 0x1;
inline constexpr DWORD PROPPAGESTATUS_VALIDATE = 0x2;
inline constexpr DWORD PROPPAGESTATUS_CLEAN = 0x4;

// The container's side of a page.
struct IPropertyPageSite : IUnknown {
    KV_INTERFACE_IID("6C1D9E2A-4B37-4F88-9A15-30E7C2B8D401");
    virtual HRESULT OnStatusChange(DWORD dwFlags) = 0;
    virtual HRESULT GetLocaleID(LCID* pLocaleID) = 0;
    virtual HRESULT GetPageContainer(IUnknown** ppUnk) = 0;

protected:
    ~IPropertyPageSite() = default;
};

struct IPropertyPage : IUnknown {
    KV_INTERFACE_IID("6C1D9E2B-4B37-4F88-9A15-30E7C2B8D401");
    // A null site releases the page's site.
    virtual HRESULT SetPageSite(IPropertyPageSite* pPageSite) = 0;
    // Creates the page's widget as a child of `parent`, placed at `rect`, hidden.
    virtual HRESULT Activate(QWidget* parent, const QRect& rect, BOOL bModal) = 0;
    // Destroys the page's widget.
    virtual HRESULT Deactivate() = 0;
    virtual HRESULT GetPageInfo(PROPPAGEINFO* pPageInfo) = 0;
    // The objects the page edits; 0 objects releases them.
    virtual HRESULT SetObjects(ULONG cObjects, IUnknown** ppUnk) = 0;
    virtual HRESULT Show(BOOL bVisible) = 0;
    virtual HRESULT Move(const QRect& rect) = 0;
    // S_OK when dirty, S_FALSE when not.
    virtual HRESULT IsPageDirty() = 0;
    virtual HRESULT Apply() = 0;
    // `pszHelpDir`: the folder of the container's help files.
    virtual HRESULT Help(LPCOLESTR pszHelpDir) = 0;

protected:
    ~IPropertyPage() = default;
};

// A page that can bring the control for one property into focus.
struct IPropertyPage2 : IPropertyPage {
    KV_INTERFACE_IID("6C1D9E2C-4B37-4F88-9A15-30E7C2B8D401");
    virtual HRESULT EditProperty(DISPID dispID) = 0;

protected:
    ~IPropertyPage2() = default;
};
