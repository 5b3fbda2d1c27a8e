/*
 * Lists the columns of one table in a modal dialog with a single Close button. The constructor
 * just builds the widgets; the catalog is read when DoModal starts, before the dialog runs, so the
 * list is complete once it appears. Opening the catalog and filling the list are separate steps,
 * and ODBC errors in either are swallowed: the user then sees an empty or shortened list.
 */
#include "Diagnostics/odbc/dialogs/TableDetailsDlg.h"

#include "Diagnostics/odbc/TableTools.h"
#include "Diagnostics/odbc/dialogs/DSNSheet.h"
#include "Diagnostics/odbc/dialogs/DialogStrings.h"
#include "Diagnostics/odbc/dialogs/ReportList.h"
#include "Diagnostics/odbc/dialogs/DialogPrompts.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kv::odbc::dialogs {

TableDetailsDlg::TableDetailsDlg(Connection* connection, std::u16string tableName, QWidget* parent)
    : QDialog(parent), connection_(connection), tableName_(std::move(tableName))
{
    setObjectName("110");
    setWindowTitle(DialogString(kIdsDetailsCaption));
    list_ = MakeReportList(this, "6271");
    auto* close = new QPushButton(DialogString(kIdsClose), this);
    close->setObjectName("1");
    close->setDefault(true);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(close);
    buttons->addStretch(1);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addLayout(buttons);
    resize(420, 226);
    connect(close, &QPushButton::clicked, this, [this] { done(kIdOk); });
}

// Defined here because the header only forward-declares ColumnCatalog, and deleting it through the
// unique_ptr needs the full type.
TableDetailsDlg::~TableDetailsDlg()
{
    if (columns_)
        columns_->Close();
}

int TableDetailsDlg::DoModal()
{
    OnInitDialog();
    // Every result other than kIdOk, such as closing the window, becomes kIdCancel.
    return RunModal(*this) == kIdOk ? kIdOk : kIdCancel;
}

void TableDetailsDlg::OnInitDialog()
{
    list_->setHeaderLabels({DialogString(kIdsColumnName), DialogString(kIdsColumnType),
                            DialogString(kIdsColumnLength), DialogString(kIdsColumnPrecision)});
    ShareColumns(list_, 4, 4);
    if (connection_ && connection_->IsOpen() && OpenColumns())
        FillList();
}

bool TableDetailsDlg::OpenColumns()
{
    if (!connection_ || tableName_.empty())
        return false;
    try {
        columns_ = std::make_unique<ColumnCatalog>(*connection_);
        // A catalog without rows counts as failure and is closed and dropped, so columns_ stays
        // set only when this returns true.
        if (columns_->Open({}, {}, tableName_, {}) && !columns_->IsEmpty())
            return true;
        columns_->Close();
    } catch (const OdbcError&) {
    }
    columns_.reset();
    return false;
}

bool TableDetailsDlg::FillList()
{
    try {
        // The opened catalog already stands on its first row, so the row is used before MoveNext
        // asks for another.
        for (bool row = !columns_->IsEof(); row; row = columns_->MoveNext()) {
            QTreeWidgetItem* item = InsertRow(list_, ToQString(columns_->COLUMN_NAME), false);
            item->setText(1, ToQString(columns_->TYPE_NAME));
            item->setText(2, QString::number(columns_->LENGTH));
            item->setText(3, QString::number(columns_->PRECISION));
        }
    } catch (const OdbcError&) {
        // The rows read so far stay listed.
    }
    return true;
}

}  // namespace kv::odbc::dialogs
