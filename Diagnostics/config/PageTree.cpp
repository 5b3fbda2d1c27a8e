/*
 * Builds the tree of pages and applies it. buildPageTree() asks the PageSource for the pages and
 * hangs the nodes under their parents; applyPageTree() then visits them through PageNode::next(),
 * which finds its way by the child lists and parent pointers alone. The nodes own their children,
 * so the tree lives as long as the top node.
 */
#include "Diagnostics/config/PageTree.h"

#include "Diagnostics/config/ConfigStrings.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/Guid.h"
#include "platform/com/Memory.h"
#include "platform/com/PropertyPages.h"
#include "platform/text/Utf.h"

#include <algorithm>

namespace kv::diagnostics::config {

namespace {

// Folds only a to z, so "beta" sorts before "Gamma", while an accented letter keeps its case and
// sorts after Z.
std::u16string upper(std::u16string_view text)
{
    std::u16string out(text);
    for (char16_t& c : out)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
    return out;
}

}  // namespace

// The returned reference stays valid when children grows, since the nodes live on the heap;
// buildPageTree() relies on this for the receiver.
PageNode& PageNode::addChild(std::u16string childTitle)
{
    auto child = std::make_unique<PageNode>();
    child->title = std::move(childTitle);
    child->parent = this;
    children.push_back(std::move(child));
    return *children.back();
}

// Goes down first, then to the next sibling, else up until an ancestor has one. With children A
// and B under the receiver, B has no sibling left, so the walk climbs to the receiver and goes on
// to the general page. Reaching top ends it.
PageNode* PageNode::next(const PageNode* top) const
{
    if (!children.empty())
        return children.front().get();
    for (const PageNode* n = this; n && n != top; n = n->parent) {
        const PageNode* p = n->parent;
        if (!p)
            break;
        const auto it =
            std::find_if(p->children.begin(), p->children.end(), [n](const auto& c) { return c.get() == n; });
        if (it + 1 != p->children.end())
            return (it + 1)->get();
    }
    return nullptr;
}

std::optional<CLSID> firstPropertyPageOf(std::u16string_view clsidText)
{
    const auto clsid = kv::com::parseGuid(clsidText);
    kv::com::ComPtr<ISpecifyPropertyPages> pages;
    if (!clsid || FAILED(CoCreateInstance(*clsid, nullptr, CLSCTX_ALL, ISpecifyPropertyPages::kIid, pages.putVoid())))
        return std::nullopt;
    CAUUID list{0, nullptr};
    std::optional<CLSID> first;
    if (SUCCEEDED(pages->GetPages(&list)) && list.cElems > 0 && list.pElems)
        first = list.pElems[0];
    // The caller of GetPages() owns the array; freeing null is harmless, so this also covers a
    // failed call.
    CoTaskMemFree(list.pElems);
    return first;
}

std::unique_ptr<PageNode> buildPageTree(const std::vector<AdaptorSettings>& adaptors, const PageSource& source)
{
    const auto& strings = configStrings();
    auto top = std::make_unique<PageNode>();
    top->title = strings.loadUtf16(kIdsInfoTitle);
    top->page = source.information();
    PageNode& receiver = top->addChild(strings.loadUtf16(kIdsReceiverItem));
    receiver.page = source.receiver();
    top->addChild(strings.loadUtf16(kIdsGeneralItem)).page = source.general();

    std::vector<const AdaptorSettings*> sorted;
    for (const auto& a : adaptors)
        sorted.push_back(&a);
    std::stable_sort(sorted.begin(), sorted.end(), [](const AdaptorSettings* a, const AdaptorSettings* b) {
        return upper(a->name) < upper(b->name);
    });
    for (const AdaptorSettings* a : sorted) {
        PageNode& node = receiver.addChild(a->name);
        const auto pageClass = source.firstPageOf(a->clsidText);
        node.page = source.adaptorPage(pageClass ? &*pageClass : nullptr);
        if (a->adaptor)
            a->adaptor->GetAdaptorInterface(node.object.put());
    }
    return top;
}

HRESULT applyPageTree(PageNode& top, PageNode*& failed)
{
    failed = nullptr;
    HRESULT last = S_OK;
    // A failure does not end the walk, so the later pages are applied too.
    for (PageNode* n = &top; n; n = n->next(&top)) {
        const HRESULT hr = n->page ? n->page->Apply() : S_OK;
        if (FAILED(hr))
            failed = n;
        last = hr;
    }
    return failed ? E_FAIL : last;
}

}  // namespace kv::diagnostics::config
