/*
 * Shows the system data sources in two columns and gives back the name of the selected one. Each
 * refresh asks the driver manager again, sorts names_ and descriptions_ together by sortColumn_
 * and rebuilds the rows from them. currentChoice_ carries the selection across a rebuild, as the
 * rows themselves are deleted. Call OnInitDialog first; the constructor leaves the list without
 * headers or rows.
 */
#include "Diagnostics/odbc/dialogs/MchnDSNPage.h"

#include "Diagnostics/odbc/dialogs/DSNSheet.h"
#include "Diagnostics/odbc/dialogs/DataSourceWizard.h"
#include "Diagnostics/odbc/dialogs/DialogStrings.h"
#include "Diagnostics/odbc/dialogs/ReportList.h"
#include "platform/text/NoCase.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kv::odbc::dialogs {

MchnDSNPage::MchnDSNPage(QWidget* parent) : QWidget(parent)
{
    setObjectName("155");
    list_ = MakeReportList(this, "303");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_, 1);
    auto* add = DSNSheet::AddNewButtonAndHint(this, layout, DialogString(kIdsSystemHint), "307");

    connect(add, &QPushButton::clicked, this, [this] { OnNew(); });
    connect(list_->header(), &QHeaderView::sectionClicked, this, [this](int column) { OnColumnClick(column); });
    WatchDoubleClicks(list_, [this](const QPoint& point) { return OnDoubleClick(point); });
}

void MchnDSNPage::OnInitDialog()
{
    list_->setHeaderLabels({DialogString(kIdsDataSourceName), DialogString(kIdsDescription)});
    // Two columns of a third each: a list 300 pixels wide gets two of 100 and leaves the rest
    // free.
    ShareColumns(list_, 2, 3);
    if (ListSystemDsns(names_, descriptions_)) {
        SortByColumn(names_, descriptions_, sortColumn_);
        FillList();
    }
}

int MchnDSNPage::GetSelection()
{
    return FirstSelected(list_, &currentChoice_);
}

void MchnDSNPage::SelectedName(std::u16string& out)
{
    if (GetSelection() >= 0)
        out = currentChoice_;
}

// Relies on names_ and descriptions_ having the same length, since one index reads both;
// ListSystemDsns adds to them in pairs and SortByColumn swaps in pairs.
bool MchnDSNPage::FillList()
{
    list_->clear();
    bool selected = false;
    for (std::size_t i = 0; i < names_.size(); ++i) {
        // Not sorted on insertion: the arrays are already in order, and sorting here would go by
        // name even when the description column was chosen.
        QTreeWidgetItem* item = InsertRow(list_, ToQString(names_[i]), false);
        if (!item)
            return false;
        if (!selected && kv::text::equalsNoCase(names_[i], currentChoice_)) {
            SelectRow(list_, item);
            selected = true;
        }
        item->setText(1, ToQString(descriptions_[i]));
    }
    return true;
}

void MchnDSNPage::ListSortFill()
{
    // If the listing fails, the arrays are empty but the old rows stay on display.
    if (ListSystemDsns(names_, descriptions_)) {
        SortByColumn(names_, descriptions_, sortColumn_);
        FillList();
    }
}

void MchnDSNPage::OnNew()
{
    if (RunDataSourceWizard(this))
        ListSortFill();
}

void MchnDSNPage::OnColumnClick(int column)
{
    // Saves the selected name in currentChoice_ before FillList clears the rows; otherwise the
    // click could lose the selection.
    GetSelection();
    if (ListSystemDsns(names_, descriptions_)) {
        // Set only after a successful listing, and kept so that the refresh after the wizard uses
        // the same order.
        sortColumn_ = column;
        SortByColumn(names_, descriptions_, sortColumn_);
        FillList();
    }
}

bool MchnDSNPage::OnDoubleClick(const QPoint& point)
{
    return DSNSheet::OkOnRowDoubleClick(this, list_, GetSelection(), point);
}

}  // namespace kv::odbc::dialogs
