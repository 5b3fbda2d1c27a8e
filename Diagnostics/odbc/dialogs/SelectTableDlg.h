// "Select ODBC Table": lists the user tables of a data source and gives back the one picked;
// "Details" shows the columns of the selected table.
//
// Use: make it with the name to preselect and a connect string with the "ODBC;" prefix, run
// DoModal over a window; after IDOK TableName holds the picked name (the name it was made
// with when nothing was selected). When the data source cannot be opened it shows "Failed to
// open ODBC database." and gives IDCANCEL.
#pragma once

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

class QTreeWidget;
class QTreeWidgetItem;

namespace kv::odbc {
class Connection;
class TableCatalog;
}

namespace kv::odbc::dialogs {

class SelectTableDlg : public QDialog {
public:
    SelectTableDlg(std::u16string tableName, std::u16string connectString, QWidget* parent);
    ~SelectTableDlg() override;

    // Opens the data source, lists its tables and runs the dialog through the process's
    // dialog prompter (none: not shown, IDCANCEL). kIdOk or kIdCancel.
    int DoModal();

    const std::u16string& TableName() const { return tableName_; }

    void OnOK();
    void OnCancel();
    void OnDetails();
    // A double click at `point` (list viewport coordinates).
    void OnListDblClk(const QPoint& point);
    void OnListColumnClick();

    void accept() override { OnOK(); }
    void reject() override { OnCancel(); }

private:
    // False when the dialog ended in it (the data source could not be opened).
    bool OnInitDialog();
    bool OpenTables();
    bool LoadTables();
    bool FillList();
    int SelectedName();
    void CloseAll();

    std::u16string tableName_;
    std::u16string connect_;
    std::unique_ptr<Connection> connection_;
    std::unique_ptr<TableCatalog> catalog_;
    QTreeWidget* list_;
    std::vector<std::u16string> names_;
};

}  // namespace kv::odbc::dialogs
