/*
 * Builds the control's three property pages from Qt widgets and carries what the user edits into
 * the settings. ConfigPage gives them their texts and help. SimplePPG lets a RoutingModel decide
 * the state of its boxes: a selection or a click goes to the model, and refresh() copies the
 * result back to the boxes. CEReceiverPPG works on its own ReceiverConfig. On both editing pages a
 * user's edit calls setDirty(true), Apply() writes only a dirty page, and pageClosing() drops the
 * widget pointers.
 */
#include "Diagnostics/config/ConfigPages.h"

#include "Diagnostics/config/ConfigServices.h"
#include "Diagnostics/config/ConfigStrings.h"
#include "platform/qsutil/QSUtil.h"
#include "platform/ui/HelpService.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace kv::diagnostics::config {

namespace {

QString text(std::uint32_t id)
{
    return QString::fromStdString(configStrings().load(id));
}

// A box whose next state comes from the page's model, not from its own cycle.
class ModelBox : public QCheckBox {
public:
    ModelBox(const QString& label, QWidget* parent, std::function<void()> next)
        : QCheckBox(label, parent), next_(std::move(next))
    {
        // Lets the box show the partly checked state of a mixed selection.
        setTristate(true);
    }

protected:
    // Qt calls this on a click, not on setCheckState(), so refresh() can set boxes without
    // reaching the model again.
    void nextCheckState() override { next_(); }

private:
    std::function<void()> next_;
};

// Any value other than kSet and kMixed shows as unchecked.
Qt::CheckState checkState(int value)
{
    return value == kSet ? Qt::Checked : value == kMixed ? Qt::PartiallyChecked : Qt::Unchecked;
}

// The pages' sizes, as their dialogs have them.
constexpr SIZE kPageSize{560, 320};

}  // namespace

// The texts are read once, at construction; the help file's number is kept as well, for Help() to
// load the name again.
ConfigPage::ConfigPage(std::uint32_t title, std::uint32_t description, std::uint32_t helpFile, DWORD helpContext)
    : helpFileString_(helpFile)
{
    const auto& strings = configStrings();
    info_.title = strings.loadUtf16(title);
    info_.docString = strings.loadUtf16(description);
    info_.helpFile = strings.loadUtf16(helpFile);
    info_.helpContext = helpContext;
    info_.size = kPageSize;
}

// Ignores the folder it is given: ObHelpFilePath gets the bare name and the extension. A failure
// goes back to the caller, and QvxDiagnosticsConfigCtl::Help() then tries its own folder.
HRESULT ConfigPage::Help(LPCOLESTR)
{
    const std::u16string name = configStrings().loadUtf16(helpFileString_);
    if (name.empty())
        return E_OUTOFMEMORY;
    kv::com::Bstr path;
    const HRESULT hr = ObHelpFilePath(name.c_str(), path.out(), u".chm");
    if (SUCCEEDED(hr))
        kv::ui::helpService()->showHelp(std::u16string(path.view()), info_.helpContext);
    return hr;
}

// kIdsInfoText is both the description here and the label in createPage(). The last argument is
// the help context: 1 here, 2 for the receiver page, 3 for the general page.
InfoPage::InfoPage() : ConfigPage(kIdsInfoTitle, kIdsInfoText, kIdsInfoHelpFile, 1) {}

QWidget* InfoPage::createPage(QWidget* parent)
{
    auto* page = new QWidget(parent);
    page->setObjectName("108");
    auto* label = new QLabel(text(kIdsInfoText), page);
    label->setObjectName("65535");
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(label);
    layout->addStretch();
    return page;
}

SimplePPG::SimplePPG() : ConfigPage(kIdsGeneralTitle, kIdsGeneralDescription, kIdsHelpFile, 3) {}

QWidget* SimplePPG::createPage(QWidget* parent)
{
    model_ = std::make_unique<RoutingModel>(adaptors_, receiverInstalled());
    auto* page = new QWidget(parent);
    page->setObjectName("113");
    auto* layout = new QHBoxLayout(page);

    auto* left = new QVBoxLayout;
    auto* listLabel = new QLabel(text(kIdsAdaptorsLabel), page);
    list_ = new QListWidget(page);
    list_->setObjectName("210");
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    listLabel->setBuddy(list_);
    // adaptorCount() has to be 0 while adaptors_ is null, as the loop dereferences it.
    for (std::size_t i = 0; i < model_->adaptorCount(); ++i) {
        auto* item = new QListWidgetItem(QString::fromStdU16String((*adaptors_)[i].name), list_);
        // The adaptor's index travels with the item; selectionChanged() hands these indexes to the
        // model.
        item->setData(Qt::UserRole, qulonglong(i));
    }
    // Wide enough for the longest name.
    list_->setMinimumWidth(std::max(120, list_->sizeHintForColumn(0) + 2 * list_->frameWidth() + 8));
    left->addWidget(listLabel);
    left->addWidget(list_);
    layout->addLayout(left, 1);

    auto* right = new QVBoxLayout;
    auto* group = new QGroupBox(text(kIdsRoutingGroup), page);
    auto* grid = new QGridLayout(group);
    constexpr std::uint32_t audienceNames[] = {kIdsAudienceZentrac, kIdsAudienceDev, kIdsAudienceEng, kIdsAudienceOp};
    constexpr std::uint32_t severityNames[] = {kIdsSeverityError, kIdsSeverityWarning, kIdsSeverityInfo,
                                               kIdsSeverityAudit};
    for (int a = 0; a < 4; ++a)
        grid->addWidget(new QLabel(text(audienceNames[a]), group), 0, a + 1);
    for (int s = 0; s < 4; ++s)
        grid->addWidget(new QLabel(text(severityNames[s]), group), s + 1, 0);
    // kRoutingBoxes has to run severity by severity, four audiences each: box 5 goes to row 5 / 4
    // + 1 = 2 and column 5 % 4 + 1 = 2, the warning row under the second audience.
    for (std::size_t b = 0; b < kRoutingBoxes.size(); ++b) {
        const int id = kRoutingBoxes[b].id;
        auto* box = new ModelBox({}, group, [this, id] {
            model_->click(id);
            setDirty(true);
            refresh();
        });
        box->setObjectName(QString::number(id));
        grid->addWidget(box, int(b / 4) + 1, int(b % 4) + 1, Qt::AlignCenter);
        boxes_[id] = box;
    }
    right->addWidget(group);
    auto* allowCe = new ModelBox(text(kIdsAllowCeBox), page, [this] {
        model_->click(kAllowCeBox);
        setDirty(true);
        refresh();
    });
    allowCe->setObjectName(QString::number(kAllowCeBox));
    allowCe->setVisible(model_->ceInstalled());
    boxes_[kAllowCeBox] = allowCe;
    right->addWidget(allowCe);
    right->addStretch();
    layout->addLayout(right);

    // Connected before the first item is selected, since that selection fills the model and the
    // boxes; an empty list sends no signal and needs refresh() directly.
    QObject::connect(list_, &QListWidget::itemSelectionChanged, page, [this] { selectionChanged(); });
    if (list_->count() > 0)
        list_->item(0)->setSelected(true);
    else
        refresh();
    return page;
}

void SimplePPG::pageClosing()
{
    // Lets the model take in pending edits before the page goes; model_ stays, so Apply() can work
    // on a closed page too.
    if (model_ && dirty())
        model_->readCheckBoxes();
    boxes_.clear();
    list_ = nullptr;
}

void SimplePPG::selectionChanged()
{
    std::vector<std::size_t> selection;
    for (int row = 0; row < list_->count(); ++row)
        if (list_->item(row)->isSelected())
            selection.push_back(list_->item(row)->data(Qt::UserRole).toULongLong());
    model_->select(std::move(selection));
    refresh();
}

void SimplePPG::refresh()
{
    for (auto& [id, box] : boxes_) {
        const BoxState& state = model_->box(id);
        box->setEnabled(state.enabled);
        box->setCheckState(checkState(state.value));
    }
}

HRESULT SimplePPG::Apply()
{
    if (!dirty())
        return S_OK;
    if (model_)
        model_->readCheckBoxes();
    HRESULT result = S_OK;
    // One adaptor's failure does not stop the others from being saved, but the page then reports
    // E_FAIL.
    for (const AdaptorSettings& a : adaptors_ ? *adaptors_ : std::vector<AdaptorSettings>{})
        if (FAILED(a.save(pageChangeLog())))
            result = E_FAIL;
    // A failed change stays to be applied again.
    if (SUCCEEDED(result))
        setDirty(false);
    return result;
}

CEReceiverPPG::CEReceiverPPG() : ConfigPage(kIdsReceiverItem, kIdsReceiverDescription, kIdsHelpFile, 2) {}

QWidget* CEReceiverPPG::createPage(QWidget* parent)
{
    auto* page = new QWidget(parent);
    page->setObjectName("129");
    running_ = new QCheckBox(text(kIdsReceiverRunsBox), page);
    running_->setObjectName("229");
    portLabel_ = new QLabel(text(kIdsPortLabel), page);
    portLabel_->setObjectName("256");
    port_ = new QLineEdit(page);
    port_->setObjectName("255");
    // Limits only the length: letters get through, and the text goes to config_.apply() as typed.
    port_->setMaxLength(10);
    portLabel_->setBuddy(port_);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(running_);
    auto* portRow = new QHBoxLayout;
    portRow->addWidget(portLabel_);
    portRow->addWidget(port_);
    portRow->addStretch();
    layout->addLayout(portRow);
    layout->addStretch();

    installed_ = receiverInstalled();
    // Without the receiver no signal is connected, so nothing here marks the page dirty, and
    // Apply() returns S_OK.
    if (!installed_) {
        for (QWidget* w :
             {static_cast<QWidget*>(running_), static_cast<QWidget*>(port_), static_cast<QWidget*>(portLabel_)}) {
            w->setEnabled(false);
            w->setVisible(false);
        }
        return page;
    }
    config_.load();
    port_->setText(QString::number(config_.port()));
    running_->setChecked(config_.running());
    enablePort();
    // clicked and textEdited are not sent by setChecked() and setText(), so filling in the loaded
    // values does not mark the page dirty.
    QObject::connect(running_, &QCheckBox::clicked, page, [this] {
        enablePort();
        setDirty(true);
    });
    QObject::connect(port_, &QLineEdit::textEdited, page, [this] { setDirty(true); });
    return page;
}

void CEReceiverPPG::pageClosing()
{
    running_ = nullptr;
    port_ = nullptr;
    portLabel_ = nullptr;
}

void CEReceiverPPG::enablePort()
{
    port_->setEnabled(running_->isChecked());
    portLabel_->setEnabled(running_->isChecked());
}

HRESULT CEReceiverPPG::Apply()
{
    // running_ is null once the page is closed, and there is then no text to read.
    if (!dirty() || !installed_ || !running_)
        return S_OK;
    bool changed = false;
    const HRESULT hr = config_.apply(port_->text().toStdU16String(), running_->isChecked(), changed, pageChangeLog());
    // A failed change stays to be applied again.
    if (SUCCEEDED(hr))
        setDirty(false);
    return hr;
}

}  // namespace kv::diagnostics::config
