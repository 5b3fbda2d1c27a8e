/*
 * Lets the user choose the revision to load for the current catalog entry. Each activation shows
 * the device's data, has the model search the folder and fills the list again; Next opens the
 * chosen script in the engine, validates it and moves on to the summary page. The list can leave
 * out incompatible revisions, so a row number is not a model index: each row carries its index as
 * item data. The folder and the column width are kept in the user's settings.
 */
#include "app/Product.h"
#include "app/gui/UserProfile.h"
#include "app/gui/WizardPages.h"

#include "platform/ui/DialogPrompter.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

namespace kv::app::gui {

CRevisionPage::CRevisionPage(CWizard& wizard) : WizardPage(wizard, kRevisionPage, "Firmware Revision")
{
    auto* grid = content();
    auto value = [this](const char* id) {
        auto* label = new QLabel(this);
        label->setObjectName(id);
        return label;
    };
    catalog_ = new QLineEdit(this);
    catalog_->setObjectName("1020");
    catalog_->setReadOnly(true);
    serialNumber_ = value("1023");
    currentRevision_ = value("1021");
    grid->addWidget(new QLabel("Catalog Number:", this), 0, 0);
    grid->addWidget(catalog_, 0, 1);
    grid->addWidget(new QLabel("Serial Number:", this), 1, 0);
    grid->addWidget(serialNumber_, 1, 1);
    grid->addWidget(new QLabel("Current Revision:", this), 2, 0);
    grid->addWidget(currentRevision_, 2, 1);

    auto* select = new QGroupBox("Select the new revision for this update:", this);
    auto* selectGrid = new QGridLayout(select);
    list_ = new QTreeWidget(select);
    list_->setObjectName("1010");
    list_->setRootIsDecorated(false);
    list_->setColumnCount(1);
    list_->setHeaderLabels({"Revision"});
    list_->headerItem()->setTextAlignment(0, Qt::AlignCenter);
    list_->header()->setStretchLastSection(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    selectGrid->addWidget(list_, 0, 0);
    showAll_ = new QPushButton("&Show All", select);
    showAll_->setObjectName("1011");
    selectGrid->addWidget(showAll_, 0, 1, Qt::AlignTop);
    grid->addWidget(select, 3, 0, 1, 2);

    auto* folder = new QGroupBox("Current Folder:", this);
    auto* folderGrid = new QGridLayout(folder);
    folderText_ = new QLabel(folder);
    folderText_->setObjectName("1013");
    folderText_->setWordWrap(true);
    folderText_->setMinimumWidth(200);
    folderGrid->addWidget(folderText_, 0, 0);
    auto* choose = new QPushButton("...", folder);
    choose->setObjectName("1015");
    folderGrid->addWidget(choose, 0, 1, Qt::AlignTop);
    folderGrid->setColumnStretch(0, 1);
    grid->addWidget(folder, 4, 0, 1, 2);
    grid->setColumnStretch(1, 1);

    connect(showAll_, &QPushButton::clicked, this, [this] { OnShowAll(); });
    connect(choose, &QPushButton::clicked, this, [this] { OnChooseFolder(); });
    connect(list_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        if (item)
            model().currentRevisionIndex = item->data(0, Qt::UserRole).toInt();
    });
    // Goes through the wizard's Next, so a double click passes the same checks in OnWizardNext as
    // the button.
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { wizard_.PressNext(); });
}

void CRevisionPage::OnInitDialog()
{
    showAll_flag_ = false;
    const std::string programDir = programDirectory().string();
    folder_ = GetProfileString("Settings", "NewCurrentDirectory", programDir);
    // A remembered folder counts only if it has scripts for the current catalog entry. Otherwise
    // the program's folder replaces it, in the settings too; that one is not checked, so the list
    // may still come out empty.
    if (!WizardModel::hasScripts(model().revisionFolder(folder_))) {
        folder_ = programDir;
        WriteProfileString("Settings", "NewCurrentDirectory", folder_);
    }
    folderText_->setText(QString::fromStdString(folder_));
    // Used until a width has been saved: the header text with some spare room, measured in the
    // list's own font.
    const int fallback = QFontMetrics(list_->font()).horizontalAdvance("Revision   ") + 12;
    list_->setColumnWidth(0, GetProfileInt("Settings", "RevisionColumnWidth", fallback));
}

void CRevisionPage::OnSetActive()
{
    wizard_.SetWizardButtons(kBackButton | kNextButton);
    // Must run before FindRevisions below, because it sets folder_. It runs once, so a folder
    // chosen later survives leaving the page and coming back.
    if (!initialised_) {
        initialised_ = true;
        OnInitDialog();
    }
    catalog_->setText(QString::fromStdString(model().currentCatalog().Catalog));
    currentRevision_->setText(QString::fromStdString(engine().GetCurrentRevision()));
    serialNumber_->setText(QString::fromStdString(engine().GetSerialNumber()));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Searched again on each activation, since the user may have gone back and picked another
    // catalog entry.
    model().FindRevisions(folder_);
    QApplication::restoreOverrideCursor();
    FillRevisionList();
}

void CRevisionPage::FillRevisionList()
{
    list_->clear();
    WizardModel& m = model();
    for (int i = 0; i < m.revisionCount; ++i) {
        const RevisionEntry& entry = m.revisions[static_cast<std::size_t>(i)];
        // Skipped entries leave gaps: if entry 1 of 0, 1, 2 is incompatible, rows 0 and 1 carry
        // the indexes 0 and 2.
        if (!showAll_flag_ && !entry.compatible)
            continue;
        auto* item = new QTreeWidgetItem(list_, {QString::fromStdString(entry.displayRevision)});
        item->setTextAlignment(0, Qt::AlignCenter);
        item->setData(0, Qt::UserRole, i);
    }
    // The first row is selected so that Next works without a click. This does not count as a
    // click, so the model's index is not changed here. An empty list has no selection, and Next
    // then stays on the page.
    if (list_->topLevelItemCount() > 0) {
        list_->setCurrentItem(list_->topLevelItem(0));
        list_->topLevelItem(0)->setSelected(true);
    }
    // The button names what the next press will show, not what is shown now.
    showAll_->setText(showAll_flag_ ? "&Show Valid" : "&Show All");
}

int CRevisionPage::GetSelectedRevision() const
{
    // Gives the row in the list, or -1 without a selection. Callers have to read the row's item
    // data to get the model's index.
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        if (list_->topLevelItem(i)->isSelected())
            return i;
    return -1;
}

void CRevisionPage::OnShowAll()
{
    // With no revisions found there is nothing to switch between, so the flag and the button's
    // text stay as they are.
    if (model().revisionCount <= 0)
        return;
    showAll_flag_ = !showAll_flag_;
    FillRevisionList();
}

void CRevisionPage::OnKillActive()
{
    WriteProfileInt("Settings", "RevisionColumnWidth", list_->columnWidth(0));
}

void CRevisionPage::OnChooseFolder()
{
    QFileDialog dialog(nullptr, "Choose a Folder", QString::fromStdString(folder_));
    dialog.setObjectName("140");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setFileMode(QFileDialog::Directory);
    if (services().dialogs->exec(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const std::string chosen = dialog.selectedFiles().front().toStdString();
    // A folder without scripts for this catalog entry is ignored without a message, and the former
    // folder, list and setting stay.
    if (!WizardModel::hasScripts(model().revisionFolder(chosen)))
        return;
    folder_ = chosen;
    folderText_->setText(QString::fromStdString(folder_));
    WriteProfileString("Settings", "NewCurrentDirectory", folder_);
    model().FindRevisions(folder_);
    FillRevisionList();
}

int CRevisionPage::OnWizardNext()
{
    const int line = GetSelectedRevision();
    if (line < 0)
        return kStay;
    WizardModel& m = model();
    // Taken from the selected row and not left to the click handler, because the selection can
    // also come from the keyboard or from FillRevisionList.
    m.currentRevisionIndex = list_->topLevelItem(line)->data(0, Qt::UserRole).toInt();
    m.scriptPath = (m.revisionDirectory / m.currentRevision().fileName).string();
    // If the script cannot be opened the page stays, so another revision can be chosen.
    if (!engine().OpenScript(m.scriptPath, false)) {
        services().warning(kScriptFileError);
        return kStay;
    }
    // The returned result is not looked at here: the summary page follows whether or not the
    // script fits the device.
    engine().ValidateScript(m.buffers.deviceInfo, m.validateStatus);
    return kSummaryPage;
}

}  // namespace kv::app::gui
