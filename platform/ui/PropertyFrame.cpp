/*
 * Shows the property pages of a set of objects as tabs of a modal dialog. OleCreatePropertyFrame
 * creates the pages, and the constructor gives each one its site, objects and parent widget in
 * that order. A page reports changes through the shared site, which enables Apply; OK and Apply
 * then save the dirty pages. The destructor takes the pages down before the site and the widgets
 * they use are gone.
 */
#include "platform/ui/PropertyFrame.h"

#include "platform/com/ClassRegistry.h"
#include "platform/com/Memory.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QRect>
#include <QTabWidget>
#include <QVBoxLayout>

namespace kv::ui {

namespace {

// The tab property that says whether its page named a help file.
constexpr const char* kHasHelp = "hasHelp";

}  // namespace

HRESULT PropertyFrame::Site::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IPropertyPageSite::kIid) {
        *ppv = static_cast<IPropertyPageSite*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT PropertyFrame::Site::OnStatusChange(DWORD dwFlags)
{
    // Only the dirty flag has an effect here. The button is disabled again once every dirty page
    // has been applied.
    if (dwFlags & PROPPAGESTATUS_DIRTY)
        frame_.apply_->setEnabled(true);
    return S_OK;
}

HRESULT PropertyFrame::Site::GetLocaleID(LCID* pLocaleID)
{
    if (!pLocaleID)
        return E_POINTER;
    *pLocaleID = lcid_;
    return S_OK;
}

HRESULT PropertyFrame::Site::GetPageContainer(IUnknown** ppUnk)
{
    // The out pointer is cleared even though the call fails, so the caller is not left with a
    // stale one.
    if (ppUnk)
        *ppUnk = nullptr;
    return E_NOTIMPL;
}

PropertyFrame::PropertyFrame(QWidget* parent, const std::u16string& caption,
                             std::vector<kv::com::ComPtr<IUnknown>> objects,
                             std::vector<kv::com::ComPtr<IPropertyPage>> pages, LCID lcid)
    : QDialog(parent), site_(*this, lcid)
{
    setObjectName("PropertyFrame");
    setWindowTitle(QString::fromStdU16String(caption));
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName("pages");
    layout->addWidget(tabs_);
    auto* buttons = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply | QDialogButtonBox::Help, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
    // Set before the pages below receive their site, because a page may report itself dirty as
    // soon as it has one, and the site then uses this pointer.
    apply_ = buttons->button(QDialogButtonBox::Apply);
    apply_->setObjectName("Apply");
    apply_->setEnabled(false);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &PropertyFrame::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &PropertyFrame::reject);
    connect(apply_, &QPushButton::clicked, this, [this] {
        // After a failure the button stays enabled, so the user can correct the page and try
        // again.
        if (applyPages())
            apply_->setEnabled(false);
    });
    // Help asks the page shown; it is offered for a page that names a help file.
    QPushButton* help = buttons->button(QDialogButtonBox::Help);
    help->setObjectName("Help");
    help->setEnabled(false);
    connect(help, &QPushButton::clicked, this, [this] {
        // A tab's index is also its page's index, because a page is added to `pages_` only
        // together with its tab.
        if (const int current = tabs_->currentIndex(); current >= 0 && std::size_t(current) < pages_.size())
            pages_[std::size_t(current)]->Help(nullptr);
    });
    connect(tabs_, &QTabWidget::currentChanged, help, [this, help](int current) {
        // The index is -1 when no tab is left, and there is then no widget to ask, so it is tested
        // first.
        help->setEnabled(current >= 0 && tabs_->widget(current)->property(kHasHelp).toBool());
    });

    std::vector<IUnknown*> raw;
    for (const auto& object : objects)
        raw.push_back(object.get());
    // A page that fails at any step is undone and left out; the dialog still opens with the
    // others.
    for (auto& page : pages) {
        PROPPAGEINFO info{};
        if (!page || FAILED(page->SetPageSite(&site_)))
            continue;
        if (FAILED(page->GetPageInfo(&info))) {
            // The page may have kept the site, which is a member of this frame, so it is told to
            // let go before it is dropped.
            page->SetPageSite(nullptr);
            continue;
        }
        // The title is copied and the help file noted before the strings are freed; the caller of
        // GetPageInfo owns them.
        const QString title = QString::fromStdU16String(info.pszTitle ? info.pszTitle : u"");
        const bool hasHelp = info.pszHelpFile != nullptr;
        const QSize size(info.size.cx, info.size.cy);
        CoTaskMemFree(info.pszTitle);
        CoTaskMemFree(info.pszDocString);
        CoTaskMemFree(info.pszHelpFile);
        // Has no parent yet, so the failure path below must delete it; once added as a tab, it
        // belongs to the tab widget.
        auto* holder = new QWidget;
        holder->setProperty(kHasHelp, hasHelp);
        auto* holderLayout = new QVBoxLayout(holder);
        holderLayout->setContentsMargins(0, 0, 0, 0);
        // The objects come first, so the page has them when Activate builds its widget.
        if (FAILED(page->SetObjects(static_cast<ULONG>(raw.size()), raw.data())) ||
            FAILED(page->Activate(holder, QRect(QPoint(0, 0), size), TRUE))) {
            page->SetObjects(0, nullptr);
            page->SetPageSite(nullptr);
            delete holder;
            continue;
        }
        // The page's widget is the holder's only child; the layout sizes it with the tab.
        for (QWidget* child : holder->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            holderLayout->addWidget(child);
        holder->setMinimumSize(size);
        tabs_->addTab(holder, title);
        if (tabs_->count() == 1)
            help->setEnabled(hasHelp);
        page->Show(TRUE);
        pages_.push_back(page);
    }
}

PropertyFrame::~PropertyFrame()
{
    // Must happen here: the body runs before the site member is destroyed and before the base
    // class deletes the holders.
    closePages();
}

void PropertyFrame::closePages()
{
    // Undoes the constructor's steps in reverse: widget, objects, site. The list is then emptied,
    // so a second call does nothing.
    for (auto& page : pages_) {
        page->Deactivate();
        page->SetObjects(0, nullptr);
        page->SetPageSite(nullptr);
    }
    pages_.clear();
}

// Applies the dirty pages in tab order and stops at the first failure, showing that page. With
// three dirty pages of which the second fails, the first stays saved, tab 1 is selected and the
// third is not asked.
bool PropertyFrame::applyPages()
{
    for (std::size_t i = 0; i < pages_.size(); ++i) {
        if (pages_[i]->IsPageDirty() != S_OK)
            continue;
        if (FAILED(pages_[i]->Apply())) {
            tabs_->setCurrentIndex(static_cast<int>(i));
            return false;
        }
    }
    return true;
}

void PropertyFrame::accept()
{
    // When a page fails, the base class is not called and the dialog stays open on that page.
    if (applyPages())
        QDialog::accept();
}

HRESULT OleCreatePropertyFrame(DialogPrompter& dialogs, QWidget* parent, const std::u16string& caption, ULONG cObjects,
                               IUnknown** ppUnk, ULONG cPages, const CLSID* pPageClsID, LCID lcid)
{
    // A null array is accepted when its count is zero.
    if ((cObjects && !ppUnk) || (cPages && !pPageClsID))
        return E_POINTER;
    std::vector<kv::com::ComPtr<IPropertyPage>> pages;
    for (ULONG i = 0; i < cPages; ++i) {
        kv::com::ComPtr<IPropertyPage> page;
        // Unlike a page that fails later in the frame, a class that cannot be created ends the
        // whole call before any dialog appears; the pages already made are released with the
        // vector.
        if (HRESULT hr =
                CoCreateInstance(pPageClsID[i], nullptr, CLSCTX_INPROC_SERVER, IPropertyPage::kIid, page.putVoid());
            FAILED(hr))
            return hr;
        pages.push_back(std::move(page));
    }
    PropertyFrame frame(parent, caption, {ppUnk, ppUnk + cObjects}, std::move(pages), lcid);
    // The dialog's result is dropped, so the caller gets S_OK after Cancel as well as after OK.
    dialogs.exec(frame);
    return S_OK;
}

}  // namespace kv::ui
