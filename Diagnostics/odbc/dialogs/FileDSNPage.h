// The sheet's "File Data Source" page: the data source files of a folder, which the user
// types or browses to; "New..." runs the data source wizard.
#pragma once

#include <QWidget>

#include <string>
#include <vector>

class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace kv::odbc::dialogs {

class FileDSNPage : public QWidget {
public:
    explicit FileDSNPage(QWidget* parent);

    // Takes the default folder and lists it.
    void OnInitDialog();

    // False while the folder field has the focus: then the typed folder is listed instead.
    bool CanAccept();
    // The chosen file as the sheet gives it back; `out` unchanged when nothing is selected.
    void GetSelectedPath(std::u16string& out);

    void OnBrowse();
    void OnNew();
    void OnFolderKillFocus();
    void OnColumnClick();
    // A double click at `point` (list viewport coordinates): true when it was on the
    // selected item's text, and the sheet is told to accept.
    bool OnDoubleClick(const QPoint& point);

    // The computer's file data source folder, which the page starts in.
    const std::u16string& DefaultFolder() const { return defaultFolder_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int GetSelection();
    bool FillList();
    void ListAndFill();
    void ReadFolderField();

    std::u16string currentChoice_;
    std::u16string folder_;
    QTreeWidget* list_;
    std::u16string listedFolder_;
    std::vector<std::u16string> names_;
    std::u16string defaultFolder_;
    QLineEdit* folderEdit_;
};

}  // namespace kv::odbc::dialogs
