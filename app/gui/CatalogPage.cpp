/*
 * Lets the user choose a catalog number and takes the engine from that choice to an identified
 * device. The edit field and the list follow each other, with filling_ muting the list's handler
 * while code moves the selection. Next copies the chosen entry into the engine, then loads the
 * driver, prepares the device and identifies it, each step needing the one before. A failed step
 * keeps the wizard here; manual path entry leaves the identification to the Device Path page.
 */
#include "app/gui/UserProfile.h"
#include "app/gui/WizardPages.h"

#include "platform/text/NoCase.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include <sched.h>

namespace kv::app::gui {

// Restricts the process to CPU 0, and returns at once when the calling thread's mask is already
// exactly that. A failure only shows the kSingleCpu box; the caller is not told and carries on.
void pinToFirstProcessor(const GuiServices& services)
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) == 1 && CPU_ISSET(0, &set))
        return;
    // The whole process: every thread's mask, present and future (they inherit it).
    CPU_ZERO(&set);
    CPU_SET(0, &set);
    bool pinned = true;
    std::error_code error;
    // With the error_code argument, a directory that cannot be opened gives an empty loop instead
    // of an exception, so error is tested along with pinned afterwards.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        const pid_t tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
        if (sched_setaffinity(tid, sizeof set, &set) != 0)
            pinned = false;
    }
    if (error || !pinned)
        services.box(kSingleCpu, kBoxOk);
}

CCatalogPage::CCatalogPage(CWizard& wizard) : WizardPage(wizard, kCatalogPage, "Catalog Number")
{
    content()->addWidget(new QLabel("Enter the catalog number of the target device:", this), 0, 0);
    catalog_ = new QLineEdit(this);
    catalog_->setObjectName("1052");
    content()->addWidget(catalog_, 1, 0);
    list_ = new QListWidget(this);
    list_->setObjectName("1053");
    content()->addWidget(list_, 2, 0);
    // textEdited fires for the user's typing but not for setText, so text written from the list
    // does not come back into OnChangeCatalog.
    connect(catalog_, &QLineEdit::textEdited, this, [this](const QString& text) { OnChangeCatalog(text); });
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!filling_ && row >= 0)
            catalog_->setText(list_->item(row)->text());
    });
    connect(list_, &QListWidget::itemDoubleClicked, this, [this] { wizard_.PressNext(); });
}

void CCatalogPage::OnInitDialog()
{
    filling_ = true;
    QString text = model().catalogCount > 0 ? QString::fromStdString(GetProfileString("Settings", "LastCatalog"))
                                            : QString::fromUtf8(kNoCatalogsFound.data(), kNoCatalogsFound.size());
    catalog_->setText(text);
    list_->clear();
    for (int i = 0; i < model().catalogCount; ++i)
        list_->addItem(QString::fromStdString(model().catalogs[static_cast<std::size_t>(i)].Catalog));
    int found = -1;
    for (int i = 0; i < list_->count() && !text.isEmpty(); ++i)
        if (list_->item(i)->text().startsWith(text, Qt::CaseInsensitive)) {
            found = i;
            break;
        }
    if (found >= 0) {
        list_->setCurrentRow(found);
    } else if (list_->count() > 0) {
        // The row handler is muted by filling_, so the field is set here by hand. With no catalogs
        // the list is empty and the field keeps kNoCatalogsFound.
        list_->setCurrentRow(0);
        catalog_->setText(list_->item(0)->text());
    }
    filling_ = false;
}

void CCatalogPage::OnSetActive()
{
    wizard_.SetWizardButtons(pageButtons(id(), model().catalogCount));
    if (!initialised_) {
        initialised_ = true;
        OnInitDialog();
    }
}

// Selects the first entry that begins with the typed text. For entries AB10 and AB20, typing AB2
// selects row 1; filling_ keeps the field at AB2, which the row handler would otherwise complete
// to AB20 mid-typing. Without a match the selection stays.
void CCatalogPage::OnChangeCatalog(const QString& text)
{
    if (text.isEmpty())
        return;
    for (int i = 0; i < list_->count(); ++i)
        if (list_->item(i)->text().startsWith(text, Qt::CaseInsensitive)) {
            filling_ = true;
            list_->setCurrentRow(i);
            filling_ = false;
            return;
        }
}

int CCatalogPage::OnWizardNext()
{
    const std::string text = catalog_->text().toStdString();
    bool listed = false;
    for (int i = 0; i < list_->count() && !listed; ++i)
        listed = kv::text::equalsNoCase(list_->item(i)->text().toStdString(), text);
    if (!listed)
        return kStay;
    WizardModel& m = model();
    CUpdateEngine& e = engine();
    m.currentCatalogIndex = list_->currentRow() >= 0 ? list_->currentRow() : 0;
    const CatalogEntry entry = m.currentCatalog();
    e.SetCatalogNumber(entry.Catalog);
    WriteProfileString("Settings", "LastCatalog", e.GetCatalogNumber());
    // Filled again on each Next that gets this far, since ValidateScript overwrites the engine's
    // key values with the device's.
    CatalogEntry& key = e.catalogEntry();
    key.VendorId = entry.VendorId;
    key.VendorIdMask = entry.VendorIdMask;
    key.ProductType = entry.ProductType;
    key.ProductTypeMask = entry.ProductTypeMask;
    key.ProductCode = entry.ProductCode;
    key.ProductCodeMask = entry.ProductCodeMask;
    if (kv::text::equalsNoCase(entry.DriverName, "Nimbrel"))
        pinToFirstProcessor(services());
    // A driver already loaded under the same name is kept; clearing the flag makes the next test
    // call LoadDevice when the name differs.
    if (e.IsDriverLoaded() && e.GetDriverName() != entry.DriverName)
        e.ClearDriverLoaded();
    if (!e.IsDriverLoaded() && e.LoadDevice(entry.DriverName, m.networkLatency) != 1) {
        bringToFront();
        if (!e.GetErrorText().empty())
            services().warning(kLoadDriverError);
        return kStay;
    }
    m.reloadRecentPaths();
    if (e.PrepareDevice(m.buffers.paths, m.showManualPaths, entry.Catalog) != 1) {
        bringToFront();
        if (!e.GetErrorText().empty())
            services().warning(kAddressError);
        return kStay;
    }
    e.SetDisableSubminor(entry.DisableSubminor);
    bringToFront();
    wizard_.setCatalogTitle(e.GetCatalogNumber());
    if (m.showManualPaths)
        return kDevicePathPage;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Path 0 is the driver's own route here, because manual path entry was ruled out above.
    const std::string route = m.buffers.paths.entries[0].data();
    const int identified =
        e.IdentifyDevice(route, m.buffers.deviceInfo, m.buffers.moreInfo, m.validateStatus);
    QApplication::restoreOverrideCursor();
    bringToFront();
    if (!identified) {
        if (!e.GetErrorText().empty())
            services().warning(kIdentifyError);
        return kStay;
    }
    services().recent.AddToRecentList(route);
    return m.deviceMatchesCatalog() ? kRevisionPage : kStay;
}

}  // namespace kv::app::gui
