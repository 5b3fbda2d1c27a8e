/*
 * Takes the path to the target device and decides from the identification where the wizard goes.
 * The page is refilled from the model's path buffer; Get Info and Next each identify the device
 * anew at the path then in the field, writing to the same model buffers. Outside internal mode
 * Next compares the device with the catalog and leads to the revision page; in internal mode it
 * validates the script instead and leads to the summary.
 */
#include "app/gui/WizardPages.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace kv::app::gui {

namespace {

// The Device Path page's help context (0x20000 plus its dialog id).
constexpr std::uint32_t kDevicePathHelp = 0x20000u + kDevicePathPage;

}  // namespace

CDevicePathPage::CDevicePathPage(CWizard& wizard) : WizardPage(wizard, kDevicePathPage, "Device Path")
{
    auto* grid = content();
    auto* prompt = new QLabel("&Enter the path to the target device (press F1 for help):", this);
    grid->addWidget(prompt, 0, 0, 1, 2);
    path_ = new QComboBox(this);
    prompt->setBuddy(path_);
    path_->setObjectName("1004");
    path_->setEditable(true);
    // A typed path is used as it stands in the field; it does not become an entry of the drop-down
    // list.
    path_->setInsertPolicy(QComboBox::NoInsert);
    grid->addWidget(path_, 1, 0, 1, 2);
    auto* group = new QGroupBox("Device Identification", this);
    auto* inner = new QVBoxLayout(group);
    info_ = new QListWidget(group);
    info_->setObjectName("1002");
    info_->setSelectionMode(QAbstractItemView::NoSelection);
    info_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    info_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    inner->addWidget(info_);
    auto* getInfo = new QPushButton("&Get Info", group);
    getInfo->setObjectName("1007");
    inner->addWidget(getInfo, 0, Qt::AlignLeft);
    grid->addWidget(group, 2, 0, 1, 2);
    grid->addWidget(new QLabel("Catalog Number:", this), 3, 0);
    catalog_ = new QLineEdit(this);
    catalog_->setObjectName("1020");
    catalog_->setReadOnly(true);
    grid->addWidget(catalog_, 3, 1);
    connect(getInfo, &QPushButton::clicked, this, [this] { OnGetInfo(); });
}

void CDevicePathPage::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F1 && services().help) {
        services().help(kDevicePathHelp, {});
        return;
    }
    WizardPage::keyPressEvent(event);
}

// Rebuilds the field and both lists from the model on each call, so a typed path and earlier
// device information do not survive it.
void CDevicePathPage::OnSetActive()
{
    wizard_.SetWizardButtons(kBackButton | kNextButton);
    catalog_->setText(QString::fromStdString(model().currentCatalog().Catalog));
    path_->clear();
    info_->clear();
    const AddressPathList& paths = model().buffers.paths;
    for (int i = 0; i < paths.count; ++i)
        path_->addItem(QString::fromUtf8(paths.entries[static_cast<std::size_t>(i)].data()));
    if (paths.count >= 1)
        path_->setCurrentIndex(0);
    else
        path_->setEditText({});
}

void CDevicePathPage::OnGetInfo()
{
    const std::string path = path_->currentText().toStdString();
    info_->clear();
    if (path.empty())
        return;
    WizardModel& m = model();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const int identified = engine().IdentifyDevice(path, m.buffers.deviceInfo, m.buffers.moreInfo, m.validateStatus);
    QApplication::restoreOverrideCursor();
    setFocus();
    bringToFront();
    if (identified) {
        // Entries 0 and 1 are not shown: with a count of 5 the rows are entries 2, 3 and 4, and a
        // count of 2 or less adds none.
        for (int i = 2; i < m.buffers.moreInfo.count; ++i)
            info_->addItem(QString::fromStdString(m.buffers.moreInfo.line(i)));
    } else {
        if (!engine().GetErrorText().empty())
            services().box(engine().GetErrorText(), kBoxOk);
        info_->addItem(QString::fromUtf8(kErrorAcquiring.data(), kErrorAcquiring.size()));
    }
}

int CDevicePathPage::OnWizardNext()
{
    const std::string path = path_->currentText().toStdString();
    if (path.empty())
        return kStay;
    WizardModel& m = model();
    CUpdateEngine& e = engine();
    // Override cursors stack, so this one needs exactly one restore, made before the failure
    // return and before any box is shown.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const int identified = e.IdentifyDevice(path, m.buffers.deviceInfo, m.buffers.moreInfo, m.validateStatus);
    QApplication::restoreOverrideCursor();
    bringToFront();
    if (!identified) {
        if (!e.GetErrorText().empty())
            services().warning(kIdentifyError);
        return kStay;
    }
    services().recent.AddToRecentList(path);
    if (!services().internalMode) {
        // A matching device goes on without a question; a mismatch goes on only after OK.
        if (!m.deviceMatchesCatalog() && services().box(kContinueAnyway, kBoxOkCancel | kIconQuestion) != kAnswerOk)
            return kStay;
        return kRevisionPage;
    }
    const std::int32_t r = e.ValidateScript(m.buffers.deviceInfo, m.validateStatus);
    bringToFront();
    // Done whether or not the script is compatible: from here the model's current entry, the
    // engine and the title carry the catalog revision the engine reports, no longer the number
    // chosen before.
    m.currentCatalogIndex = 0;
    m.currentCatalog().Catalog = e.GetCatalogRevision();
    e.SetCatalogNumber(e.GetCatalogRevision());
    wizard_.setCatalogTitle(e.GetCatalogNumber());
    if (r == 0)
        return kSummaryPage;
    // An incompatible result can still lead to the summary, but only if there is an error text and
    // the user answers OK after the warning. Without an error text the page stays with no message.
    if (!e.GetErrorText().empty()) {
        services().warning(validationMessage(e.GetMessageId()));
        if (services().box(kContinueAnyway, kBoxOkCancel | kIconQuestion | kBoxDefault2) == kAnswerOk)
            return kSummaryPage;
    }
    return kStay;
}

}  // namespace kv::app::gui
