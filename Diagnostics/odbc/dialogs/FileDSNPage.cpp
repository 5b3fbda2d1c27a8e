/*
 * Lets the user pick a data source file from a folder and hands back its name or path. A folder
 * arrives by typing or browsing and goes to folder_; when it differs from listedFolder_, the
 * directory is read into names_ and the rows are rebuilt. GetSelection copies the selected row
 * into currentChoice_, which serves both the returned path and the reselection after a rebuild.
 * OnInitDialog has to run before the page is used, since the constructor builds widgets but lists
 * nothing.
 */
#include "Diagnostics/odbc/dialogs/FileDSNPage.h"

#include "Diagnostics/odbc/dialogs/DSNSheet.h"
#include "Diagnostics/odbc/dialogs/DataSourceWizard.h"
#include "Diagnostics/odbc/dialogs/DialogStrings.h"
#include "Diagnostics/odbc/dialogs/DsnLists.h"
#include "Diagnostics/odbc/dialogs/ReportList.h"
#include "platform/odbcinst/DataSourceInstaller.h"
#include "platform/text/NoCase.h"
#include "Diagnostics/odbc/dialogs/DialogPrompts.h"
#include "platform/ui/StandardDialogs.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kv::odbc::dialogs {

FileDSNPage::FileDSNPage(QWidget* parent) : QWidget(parent)
{
    setObjectName("150");
    auto* look = new QLabel(DialogString(kIdsLookIn), this);
    look->setObjectName("309");
    folderEdit_ = new QLineEdit(this);
    folderEdit_->setObjectName("308");
    folderEdit_->setMaxLength(static_cast<int>(kMaxFolderChars));
    look->setBuddy(folderEdit_);
    auto* browse = new QPushButton(DialogString(kIdsBrowse), this);
    browse->setObjectName("310");
    // Keeps Enter in the folder field from pressing this button.
    browse->setAutoDefault(false);
    list_ = MakeReportList(this, "302");

    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(look);
    folderRow->addWidget(folderEdit_, 1);
    folderRow->addWidget(browse);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(folderRow);
    layout->addWidget(list_, 1);
    auto* add = DSNSheet::AddNewButtonAndHint(this, layout, DialogString(kIdsFileHint), "305");

    connect(browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
    connect(add, &QPushButton::clicked, this, [this] { OnNew(); });
    connect(list_->header(), &QHeaderView::sectionClicked, this, [this](int) { OnColumnClick(); });
    folderEdit_->installEventFilter(this);
    WatchDoubleClicks(list_, [this](const QPoint& point) { return OnDoubleClick(point); });
}

bool FileDSNPage::eventFilter(QObject* watched, QEvent* event)
{
    // The event is only observed here; it still goes on to the field, which needs it to finish its
    // own focus handling.
    if (watched == folderEdit_ && event->type() == QEvent::FocusOut)
        OnFolderKillFocus();
    return QWidget::eventFilter(watched, event);
}

void FileDSNPage::OnInitDialog()
{
    defaultFolder_ = kv::odbcinst::FileDataSourceFolder();
    folder_ = defaultFolder_;
    // Marks the default folder as already listed, so leaving the field unedited does not read the
    // directory again.
    listedFolder_ = folder_;
    list_->setHeaderLabels({DialogString(kIdsDataSourceName)});
    list_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    ListDsnFiles(folder_, names_);
    list_->clear();
    FillList();
    folderEdit_->setText(ToQString(folder_));
}

void FileDSNPage::ReadFolderField()
{
    folder_ = FromQString(folderEdit_->text());
}

// Pressing Enter after typing a folder should list it, not close the sheet, hence the false. The
// second test covers a window that is not active, where hasFocus is false though the field is
// still the window's focus widget.
bool FileDSNPage::CanAccept()
{
    ReadFolderField();
    if (folderEdit_->hasFocus() || window()->focusWidget() == folderEdit_) {
        OnFolderKillFocus();
        return false;
    }
    return true;
}

bool FileDSNPage::FillList()
{
    bool selected = false;
    for (const std::u16string& name : names_) {
        // names_ keeps the order of the directory; the sorting happens as each row is inserted.
        QTreeWidgetItem* item = InsertRow(list_, ToQString(name), true);
        if (!item)
            return false;
        if (!selected && kv::text::equalsNoCase(name, currentChoice_)) {
            SelectRow(list_, item);
            selected = true;
        }
    }
    return true;
}

void FileDSNPage::ListAndFill()
{
    // A folder that cannot be searched lists nothing rather than the names of the last one.
    if (!ListDsnFiles(folder_, names_))
        names_.clear();
    list_->clear();
    FillList();
}

// With no row selected, currentChoice_ keeps the earlier name, and a later FillList can select it
// again.
int FileDSNPage::GetSelection()
{
    return FirstSelected(list_, &currentChoice_);
}

void FileDSNPage::GetSelectedPath(std::u16string& out)
{
    if (GetSelection() < 0)
        return;
    // GetSelection has just refreshed currentChoice_. For "a.dsn" the result is the bare name in
    // the default folder, or "/data/a.dsn" when folder_ is "/data".
    out = DsnFilePath(folder_, defaultFolder_, currentChoice_);
}

void FileDSNPage::OnBrowse()
{
    // Without a prompter, or when the user cancels, folder_ keeps its value.
    if (kv::ui::DialogPrompter* dialogs = ProcessDialogs()) {
        if (const auto chosen =
                kv::ui::browseForFolder(*dialogs, this, DialogString(kIdsBrowseFolderTitle), ToQString(folder_)))
            folder_ = FromQString(*chosen);
    }
    if (folder_ != listedFolder_) {
        // Recorded before the field is changed, so the next loss of focus finds the same folder
        // and does not list it twice.
        listedFolder_ = folder_;
        ListAndFill();
        folderEdit_->setText(ToQString(folder_));
    }
}

void FileDSNPage::OnNew()
{
    if (RunDataSourceWizard(this))
        ListAndFill();
}

void FileDSNPage::OnFolderKillFocus()
{
    ReadFolderField();
    if (folder_ != listedFolder_) {
        listedFolder_ = folder_;
        ListAndFill();
    }
}

void FileDSNPage::OnColumnClick()
{
    // Reads the folder afresh; the order stays ascending whatever the number of clicks, because
    // InsertRow sorts.
    ListAndFill();
}

bool FileDSNPage::OnDoubleClick(const QPoint& point)
{
    return DSNSheet::OkOnRowDoubleClick(this, list_, GetSelection(), point);
}

}  // namespace kv::odbc::dialogs
