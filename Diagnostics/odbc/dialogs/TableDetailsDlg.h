// "Table Details": the columns of one table (name, type, length, precision), read through
// a connection that its opener lends it.
#pragma once

#include <QDialog>

#include <memory>
#include <string>

class QTreeWidget;

namespace kv::odbc {
class ColumnCatalog;
class Connection;
}

namespace kv::odbc::dialogs {

class TableDetailsDlg : public QDialog {
public:
    // `connection` is not owned and must outlive the dialog; null shows an empty list.
    TableDetailsDlg(Connection* connection, std::u16string tableName, QWidget* parent);
    ~TableDetailsDlg() override;

    // Reads the columns and runs the dialog through the process's dialog prompter.
    int DoModal();

private:
    void OnInitDialog();
    bool OpenColumns();
    bool FillList();

    Connection* connection_;
    std::u16string tableName_;
    std::unique_ptr<ColumnCatalog> columns_;
    QTreeWidget* list_;
};

}  // namespace kv::odbc::dialogs
