// The control's tree of pages: the information page on top, under it the CE receiver item
// (with one child per adaptor, sorted by name) and the general page; applying walks it
// depth-first.
#pragma once

#include "Diagnostics/config/AdaptorSettings.h"
#include "platform/com/ComPtr.h"
#include "platform/ui/PropertyPage.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::diagnostics::config {

struct PageNode {
    std::u16string title;                     // shown in the tree
    kv::com::ComPtr<IPropertyPage> page;      // none when it could not be created
    kv::com::ComPtr<IUnknown> object;         // what the page edits, if anything
    std::optional<std::u16string> pageTitle;  // from the page's GetPageInfo, fetched once
    bool activated = false;
    PageNode* parent = nullptr;
    std::vector<std::unique_ptr<PageNode>> children;

    PageNode& addChild(std::u16string childTitle);
    // The node after this one in a depth-first walk below `top` (null at the end).
    PageNode* next(const PageNode* top) const;
};

// How the tree gets its pages.
struct PageSource {
    std::function<kv::com::ComPtr<IPropertyPage>()> information;
    std::function<kv::com::ComPtr<IPropertyPage>()> receiver;
    std::function<kv::com::ComPtr<IPropertyPage>()> general;  // works on the control's adaptor list
    // An adaptor's page of class `clsid`; SimplePPG when `clsid` is null.
    std::function<kv::com::ComPtr<IPropertyPage>(const CLSID* clsid)> adaptorPage;
    // The first page class that the adaptor class `clsidText` names; nullopt for none.
    std::function<std::optional<CLSID>(std::u16string_view clsidText)> firstPageOf;
};

// The first page that the adaptor of class `clsidText` names through ISpecifyPropertyPages
// (the adaptor created for it); nullopt when it names none or cannot be asked.
std::optional<CLSID> firstPropertyPageOf(std::u16string_view clsidText);

std::unique_ptr<PageNode> buildPageTree(const std::vector<AdaptorSettings>& adaptors, const PageSource& source);

// Applies every page, depth-first from `top`. With no failure: the result of the last page
// (S_OK for none); `failed` is the last node whose page failed, else null.
HRESULT applyPageTree(PageNode& top, PageNode*& failed);

}  // namespace kv::diagnostics::config
