/*
 * Shows the control's pages beside a tree and applies them together. CreateWidget() builds the
 * widgets and ends with open(), which loads the adaptors, builds the PageNode tree and selects its
 * top item; from then on a change of the current item leads to showNode(), which activates a page
 * on its first showing. ConfigPageSite carries a page's status changes back to the control, which
 * fires its dirty event. closePages() ends it all, from the destructor or when the widget is
 * destroyed first.
 */
#include "Diagnostics/config/QvxDiagnosticsConfigCtl.h"

#include "Diagnostics/config/ConfigPages.h"
#include "Diagnostics/config/ConfigStrings.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/Memory.h"
#include "platform/com/Registration.h"
#include "platform/text/FormatMessage.h"
#include "platform/text/Lcid.h"
#include "platform/ui/HelpService.h"

#include <QEvent>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kv::diagnostics::config {

using kv::com::ComPtr;

// The site of the control's pages; it outlives neither the control's pages nor the control.
class ConfigPageSite : public kv::com::ComObject<ConfigPageSite, kv::com::Entry<IPropertyPageSite>>,
                       public IPropertyPageSite {
public:
    static constexpr bool kAggregatable = false;
    explicit ConfigPageSite(QvxDiagnosticsConfigCtl* control) : control_(control) {}
    // A page that still holds the site afterwards gets S_OK from OnStatusChange() and E_FAIL from
    // GetPageContainer() instead of reaching a control that is gone.
    void detach() { control_ = nullptr; }

    HRESULT OnStatusChange(DWORD flags) override
    {
        if (control_)
            control_->pageStatusChanged(flags);
        return S_OK;
    }
    HRESULT GetLocaleID(LCID* pLocaleID) override
    {
        if (!pLocaleID)
            return E_INVALIDARG;
        *pLocaleID = kv::text::currentLcid();
        return S_OK;
    }
    HRESULT GetPageContainer(IUnknown** ppUnk) override
    {
        if (!ppUnk)
            return E_POINTER;
        *ppUnk = nullptr;
        if (!control_)
            return E_FAIL;
        *ppUnk = static_cast<IQvxDiagnosticsConfigCtl*>(control_);
        (*ppUnk)->AddRef();
        return S_OK;
    }

private:
    // A plain pointer: the control holds the site, and a counted reference back would keep both
    // alive.
    QvxDiagnosticsConfigCtl* control_;
};

namespace {

// Keeps the shown page on the page area when the area changes its size.
class PageAreaWatcher : public QObject {
public:
    PageAreaWatcher(QFrame* area, std::function<void()> resized) : QObject(area), resized_(std::move(resized))
    {
        area->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            resized_();
        // False lets the frame handle the event as well.
        return false;
    }

private:
    std::function<void()> resized_;
};

// The three strings belong to the caller and are all freed, though only the title is copied. A
// failed call or a null title gives an empty text.
std::u16string pageTitleOf(IPropertyPage* page)
{
    PROPPAGEINFO info{};
    info.cb = sizeof info;
    if (FAILED(page->GetPageInfo(&info)))
        return {};
    std::u16string title = info.pszTitle ? std::u16string(info.pszTitle) : std::u16string();
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);
    return title;
}

}  // namespace

QvxDiagnosticsConfigCtl::QvxDiagnosticsConfigCtl(AdaptorLoader loadAdaptors)
    : kv::com::ConnectionPointContainerImpl({{DIID__IQvxDiagnosticsConfigCtlEvents, kv::com::SinkKind::dispinterface}}),
      loadAdaptors_(std::move(loadAdaptors))
{
}

QvxDiagnosticsConfigCtl::~QvxDiagnosticsConfigCtl()
{
    // The pages are closed while their area still exists. Deleting the widget then runs its
    // destroyed handler, which calls closePages() again and finds no tree.
    closePages();
    delete widget_.data();
}

const kv::com::DispatchTable& QvxDiagnosticsConfigCtl::dispatchTable()
{
    static const kv::com::DispatchTable table{
        method<&QvxDiagnosticsConfigCtl::Apply>(kDispidApply, u"Apply"),
        method<&QvxDiagnosticsConfigCtl::Help>(kDispidHelp, u"Help"),
    };
    return table;
}

HRESULT QvxDiagnosticsConfigCtl::SetControlSite(kv::ui::IControlSite* site)
{
    controlSite_ = site;
    return S_OK;
}

QWidget* QvxDiagnosticsConfigCtl::CreateWidget(QWidget* parent)
{
    // A second call only moves the widget to the new parent, so the pages and their edits stay.
    if (widget_) {
        widget_->setParent(parent);
        return widget_;
    }
    auto* widget = new QWidget(parent);
    widget->setObjectName("101");
    treeView_ = new QTreeWidget(widget);
    treeView_->setObjectName("201");
    treeView_->setHeaderHidden(true);
    treeView_->setMinimumWidth(250);
    treeView_->setMaximumWidth(300);
    caption_ = new QLabel(widget);
    caption_->setObjectName("212");
    QFont font = caption_->font();
    font.setPointSize(12);
    font.setBold(true);
    caption_->setFont(font);
    pageArea_ = new QFrame(widget);
    pageArea_->setObjectName("209");
    pageArea_->setMinimumSize(560, 320);  // the pages' size
    auto* right = new QVBoxLayout;
    right->addWidget(caption_);
    right->addWidget(pageArea_, 1);
    auto* layout = new QHBoxLayout(widget);
    layout->addWidget(treeView_);
    layout->addLayout(right, 1);
    widget_ = widget;
    // The parent may delete the widget before the control goes. The pages are then closed and the
    // pointers cleared, and selectedNode() answers null.
    QObject::connect(widget, &QObject::destroyed, [this] {
        closePages();
        treeView_ = nullptr;
        caption_ = nullptr;
        pageArea_ = nullptr;
    });
    new PageAreaWatcher(pageArea_, [this] {
        if (shown_ && shown_->page && shown_->activated)
            shown_->page->Move(pageArea_->rect());
    });
    open();
    return widget;
}

void QvxDiagnosticsConfigCtl::open()
{
    std::vector<AdaptorSettings> adaptors;
    const HRESULT listed = loadAdaptors_(adaptors);
    // Stored before the tree is built: the general page gets the address of adaptors_ and reads
    // and saves through it.
    adaptors_ = std::move(adaptors);
    site_ = kv::com::make<ConfigPageSite>(this);
    // tree_ stays null here, so Apply() returns S_OK, and with no item selected Help() returns
    // E_UNEXPECTED.
    if (FAILED(listed)) {
        // No log manager: no pages at all, and the page area says why.
        auto* why = new QLabel(QString::fromStdU16String(kv::text::formatMessage(
                                   configStrings().loadUtf16(kIdsNoAdaptorList), {static_cast<std::uint32_t>(listed)})),
                               pageArea_);
        why->setObjectName("noAdaptorList");
        why->setWordWrap(true);
        why->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        (new QVBoxLayout(pageArea_))->addWidget(why);
        return;
    }
    tree_ = buildPageTree(adaptors_, pageSource());
    addItems(*tree_, nullptr);
    treeView_->expandAll();
    // Connected after addItems() has filled nodes_, as at() throws for an unknown item, and before
    // the top item is selected, which shows the first page.
    QObject::connect(treeView_, &QTreeWidget::currentItemChanged, widget_,
                     [this](QTreeWidgetItem* item) { showNode(item ? nodes_.at(item) : nullptr); });
    treeView_->setCurrentItem(treeView_->topLevelItem(0));
}

PageSource QvxDiagnosticsConfigCtl::pageSource()
{
    PageSource source;
    source.information = [] { return ComPtr<IPropertyPage>(kv::com::make<InfoPage>()); };
    source.receiver = [] { return ComPtr<IPropertyPage>(kv::com::make<CEReceiverPPG>()); };
    source.general = [this] {
        auto page = kv::com::make<SimplePPG>();
        page->useAdaptorList(&adaptors_);
        return ComPtr<IPropertyPage>(page);
    };
    // An adaptor without a page class gets a SimplePPG with no adaptor list, hence an empty one.
    // If a foreign class cannot be created, the node has no page, and showNode() then shows
    // neither page nor title.
    source.adaptorPage = [](const CLSID* clsid) {
        ComPtr<IPropertyPage> page;
        if (!clsid || *clsid == CLSID_SimplePPG)
            page = kv::com::make<SimplePPG>();
        else if (*clsid == CLSID_CEReceiverPPG)
            page = kv::com::make<CEReceiverPPG>();
        else
            CoCreateInstance(*clsid, nullptr, CLSCTX_ALL, IPropertyPage::kIid, page.putVoid());
        return page;
    };
    source.firstPageOf = firstPropertyPageOf;
    return source;
}

void QvxDiagnosticsConfigCtl::addItems(PageNode& node, QTreeWidgetItem* parentItem)
{
    auto* item = parentItem ? new QTreeWidgetItem(parentItem) : new QTreeWidgetItem(treeView_);
    item->setText(0, QString::fromStdU16String(node.title));
    nodes_[item] = &node;
    for (auto& child : node.children)
        addItems(*child, item);
}

PageNode* QvxDiagnosticsConfigCtl::selectedNode() const
{
    if (!treeView_ || !treeView_->currentItem())
        return nullptr;
    return nodes_.at(treeView_->currentItem());
}

void QvxDiagnosticsConfigCtl::selectNode(PageNode* node)
{
    for (const auto& [item, n] : nodes_)
        if (n == node) {
            treeView_->setCurrentItem(item);
            return;
        }
}

void QvxDiagnosticsConfigCtl::showNode(PageNode* node)
{
    // The old page is only hidden, not deactivated, so its unsaved edits are kept while another is
    // shown.
    if (shown_ && shown_->page && shown_->activated)
        shown_->page->Show(FALSE);
    shown_ = node;
    caption_->clear();
    if (!node || !node->page)
        return;
    IPropertyPage* page = node->page.get();
    // On the first showing, objects and site have to be set before Activate(). If that fails,
    // activated stays false and the next selection tries again.
    if (!node->activated) {
        if (node->object) {
            IUnknown* object = node->object.get();
            page->SetObjects(1, &object);
        }
        page->SetPageSite(site_.get());
        if (FAILED(page->Activate(pageArea_, pageArea_->rect(), FALSE)))
            return;
        node->activated = true;
    }
    page->Show(TRUE);
    if (!node->pageTitle)
        node->pageTitle = pageTitleOf(page);
    caption_->setText(QString::fromStdU16String(*node->pageTitle));
}

void QvxDiagnosticsConfigCtl::closePages()
{
    // Children first, then the node itself.
    std::function<void(PageNode&)> close = [&](PageNode& node) {
        for (auto& child : node.children)
            close(*child);
        if (node.page) {
            if (node.activated)
                node.page->Deactivate();
            // Makes the page release the site and the edited object before the node drops it.
            node.page->SetPageSite(nullptr);
            node.page->SetObjects(0, nullptr);
        }
        node.children.clear();
    };
    if (tree_)
        close(*tree_);
    tree_.reset();
    nodes_.clear();
    shown_ = nullptr;
    // Detached last, so that pages can still reach the control while they are being closed.
    if (site_)
        site_->detach();
}

void QvxDiagnosticsConfigCtl::pageStatusChanged(DWORD flags)
{
    // Only the first dirty report fires the event; while dirty_ is set, the rest are ignored.
    if (!(flags & PROPPAGESTATUS_DIRTY) || dirty_)
        return;
    dirty_ = true;
    connectionPoint(DIID__IQvxDiagnosticsConfigCtlEvents)->fire(kDispidSetDirty, LONG{1});
}

HRESULT QvxDiagnosticsConfigCtl::Apply()
{
    if (!tree_)
        return S_OK;
    PageNode* failed = nullptr;
    // Pages that were never shown are asked too; the control's own ones are then not dirty and
    // return S_OK.
    const HRESULT hr = applyPageTree(*tree_, failed);
    if (!failed)
        return hr;
    // Brings up the last page that failed, since applyPageTree() overwrites failed with each
    // further failure.
    selectNode(failed);
    return E_FAIL;
}

HRESULT QvxDiagnosticsConfigCtl::Help()
{
    PageNode* node = selectedNode();
    if (!node)
        return E_UNEXPECTED;
    if (!node->page)
        return E_FAIL;
    const auto module = kv::com::thisModulePath();
    // Ends in a slash, as file names are appended to it; with no module path the names stay
    // relative.
    const std::u16string folder = module ? module->parent_path().u16string() + u"/" : std::u16string();
    if (SUCCEEDED(node->page->Help(folder.c_str())))
        return S_OK;
    PROPPAGEINFO info{};
    info.cb = sizeof info;
    // The page's help file counts only if its name is not empty; otherwise the general file opens
    // at context 0.
    const bool named = SUCCEEDED(node->page->GetPageInfo(&info)) && info.pszHelpFile && *info.pszHelpFile;
    if (named)
        kv::ui::helpService()->showHelp(folder + info.pszHelpFile, info.dwHelpContext);
    else
        kv::ui::helpService()->showHelp(folder + u"QVXDiagConfig.hlp", 0);
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);
    return S_OK;
}

}  // namespace kv::diagnostics::config
