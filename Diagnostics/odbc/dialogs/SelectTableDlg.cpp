/*
 * Runs the table picker from opening the data source to closing it. DoModal opens connection_,
 * reads the table names through catalog_ into names_ and fills the list before the window appears;
 * the buttons, a double click or the Enter and Escape keys then end it. tableName_ is both the
 * name to preselect and the result, refreshed from the list by SelectedName. The connection stays
 * open while the dialog runs, because the details dialog and a header click read from it again.
 */
#include "Diagnostics/odbc/dialogs/SelectTableDlg.h"

#include "Diagnostics/odbc/OdbcStrings.h"
#include "Diagnostics/odbc/TableTools.h"
#include "Diagnostics/odbc/dialogs/DSNSheet.h"
#include "Diagnostics/odbc/dialogs/DialogStrings.h"
#include "Diagnostics/odbc/dialogs/ReportList.h"
#include "Diagnostics/odbc/dialogs/TableDetailsDlg.h"
#include "platform/text/NoCase.h"
#include "Diagnostics/odbc/dialogs/DialogPrompts.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kv::odbc::dialogs {

namespace {

QPushButton* button(QDialog* dialog, const char* id, std::uint32_t text)
{
    auto* b = new QPushButton(DialogString(text), dialog);
    b->setObjectName(id);
    // Otherwise a focused button would take over Enter from OK, the default button.
    b->setAutoDefault(false);
    return b;
}

}  // namespace

SelectTableDlg::SelectTableDlg(std::u16string tableName, std::u16string connectString, QWidget* parent)
    : QDialog(parent),
      tableName_(std::move(tableName)),
      connect_(std::move(connectString)),
      connection_(std::make_unique<Connection>())
{
    setObjectName("109");
    setWindowTitle(DialogString(kIdsSelectTableCaption));
    list_ = MakeReportList(this, "6271");
    auto* ok = button(this, "1", kIdsOk);
    ok->setDefault(true);
    auto* cancel = button(this, "2", kIdsCancel);
    auto* details = button(this, "3", kIdsDetails);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addWidget(details);
    buttons->addStretch(1);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addLayout(buttons);
    resize(300, 242);

    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    connect(details, &QPushButton::clicked, this, [this] { OnDetails(); });
    connect(list_->header(), &QHeaderView::sectionClicked, this, [this](int) { OnListColumnClick(); });
    WatchDoubleClicks(list_, [this](const QPoint& point) {
        OnListDblClk(point);
        // The list never handles the double click itself, whether or not it hit a row.
        return true;
    });
}

SelectTableDlg::~SelectTableDlg()
{
    // Covers a dialog destroyed without having gone through OnOK, OnCancel or the end of DoModal.
    CloseAll();
}

int SelectTableDlg::DoModal()
{
    if (!OnInitDialog())
        return kIdCancel;
    // Anything other than kIdOk counts as a cancel, so callers see just two results.
    const int result = RunModal(*this) == kIdOk ? kIdOk : kIdCancel;
    CloseAll();
    return result;
}

// Three outcomes: opened, with the tables listed if they could be read; not opened and no message,
// which still runs with an empty list; not opened with a message, which shows an error and ends
// the dialog.
bool SelectTableDlg::OnInitDialog()
{
    list_->setHeaderLabels({DialogString(kIdsTableName)});
    list_->header()->setSectionResizeMode(0, QHeaderView::Stretch);

    connection_->Close();
    std::u16string message;
    if (!TableTools::OpenWithMessage(*connection_, false, true, connect_, message)) {
        // No message: the connect string is not one to open (the list stays empty).
        if (message.empty())
            return true;
        ShowMessage(OdbcString(kIdsOpenDatabase), DialogString(kIdsSelectTableCaption).toStdU16String());
        return false;
    }
    if (OpenTables() && LoadTables())
        FillList();
    return true;
}

bool SelectTableDlg::OpenTables()
{
    try {
        catalog_ = std::make_unique<TableCatalog>(*connection_);
        // The type filter, quoted as ODBC expects, limits the result to ordinary tables, leaving
        // out views and system tables.
        if (catalog_->Open({}, {}, {}, u"'TABLE'"))
            return true;
    } catch (const OdbcError&) {
    }
    // The catalog was built on the connection, so it is released before the connection closes.
    catalog_.reset();
    // Details has nothing to read from then.
    connection_->Close();
    return false;
}

// Runs the catalog query again, so a header click also picks up tables added since. After an
// exception names_ may hold part of the rows; callers use it only when the result is true.
bool SelectTableDlg::LoadTables()
{
    names_.clear();
    if (!catalog_ || catalog_->IsEmpty())
        return false;
    try {
        // Read from the start, also when the rows were read before.
        if (!catalog_->Open({}, {}, {}, u"'TABLE'"))
            return false;
        // Tests for the end before reading the first row, so an empty result adds nothing.
        for (bool row = !catalog_->IsEof(); row; row = catalog_->MoveNext())
            names_.push_back(catalog_->TABLE_NAME);
    } catch (const OdbcError&) {
        return false;
    }
    return true;
}

bool SelectTableDlg::FillList()
{
    bool selected = false;
    for (const std::u16string& name : names_) {
        QTreeWidgetItem* item = InsertRow(list_, ToQString(name), true);
        if (!item)
            return false;
        // Only the first match is selected, even if names differ just by case.
        if (!selected && kv::text::equalsNoCase(name, tableName_)) {
            SelectRow(list_, item);
            selected = true;
        }
    }
    return true;
}

// With nothing selected tableName_ keeps its value, which is how the name given at construction
// survives OK.
int SelectTableDlg::SelectedName()
{
    std::u16string text;
    const int index = FirstSelected(list_, &text);
    if (index >= 0)
        tableName_ = text;
    return index;
}

// May run several times, as OnOK, DoModal and the destructor each call it; the tests make the
// repeats do nothing. The catalog goes first because it uses the connection.
void SelectTableDlg::CloseAll()
{
    if (catalog_) {
        catalog_->Close();
        catalog_.reset();
    }
    if (connection_->IsOpen())
        connection_->Close();
}

void SelectTableDlg::OnOK()
{
    SelectedName();
    CloseAll();
    done(kIdOk);
}

// Does not put back the original name: Details or a header click may already have changed
// tableName_, so it counts only after kIdOk.
void SelectTableDlg::OnCancel()
{
    CloseAll();
    done(kIdCancel);
}

void SelectTableDlg::OnDetails()
{
    SelectedName();
    // The connection is closed when the tables could not be opened, and then there are no columns
    // to show.
    if (tableName_.empty() || !connection_->IsOpen())
        return;
    QWidget* owner = QApplication::activeWindow();
    // Lends the open connection to the details dialog; this dialog still owns it and closes it
    // later.
    TableDetailsDlg details(connection_.get(), tableName_, owner ? owner : this);
    details.DoModal();
    list_->setFocus();
}

void SelectTableDlg::OnListDblClk(const QPoint& point)
{
    const int index = SelectedName();
    // The whole first cell counts, not just the text, and the column stretches across the list. A
    // double click on empty space leaves the dialog open.
    if (index >= 0 && OnRowLabel(list_, list_->topLevelItem(index), point))
        OnOK();
}

void SelectTableDlg::OnListColumnClick()
{
    // Stores the selection before the rows are cleared, so that FillList can restore it. If the
    // reload fails, the present rows stay.
    SelectedName();
    if (LoadTables()) {
        list_->clear();
        FillList();
    }
}

}  // namespace kv::odbc::dialogs
