// The sheet's "System Data Source" page: the computer's system data sources with their
// descriptions, sorted without regard to case by the column last clicked; "New..." runs the
// data source wizard.
#pragma once

#include "Diagnostics/odbc/dialogs/DsnLists.h"

#include <QWidget>

#include <string>
#include <vector>

class QTreeWidget;

namespace kv::odbc::dialogs {

class MchnDSNPage : public QWidget {
public:
    explicit MchnDSNPage(QWidget* parent);

    void OnInitDialog();
    // The selected data source's name; `out` unchanged when nothing is selected.
    void SelectedName(std::u16string& out);

    void OnNew();
    void OnColumnClick(int column);
    bool OnDoubleClick(const QPoint& point);

    const std::vector<std::u16string>& Descriptions() const { return descriptions_; }

private:
    int GetSelection();
    bool FillList();
    void ListSortFill();

    QTreeWidget* list_;
    std::u16string currentChoice_;
    int sortColumn_ = kNameColumn;
    std::vector<std::u16string> names_;
    std::vector<std::u16string> descriptions_;
};

}  // namespace kv::odbc::dialogs
