// The "Select Data Source" sheet of the database adaptor's settings page: a file page that
// lists the data source files of a folder and a system page that lists the computer's
// system data sources. On OK it gives back a name and its kind: "FILEDSN" with the path or
// bare name of a data source file, or "DSN" with a system data source's name.
//
// Use: make it over the page's window, set the help file and the two help contexts, run
// DoModal; after IDOK read ResultName and ResultKind. Cancel (or closing the sheet) gives
// IDCANCEL and leaves the result as it was.
#pragma once

#include <QDialog>

class QTreeWidget;

#include <string>

class QDialogButtonBox;
class QPushButton;
class QTabWidget;
class QVBoxLayout;

namespace kv::odbc::dialogs {

class FileDSNPage;
class MchnDSNPage;

inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

inline constexpr char16_t kKindDsn[] = u"DSN";
inline constexpr char16_t kKindFileDsn[] = u"FILEDSN";

class DSNSheet : public QDialog {
public:
    explicit DSNSheet(QWidget* parent);
    ~DSNSheet() override;

    void SetHelpFilePath(std::u16string path) { helpFilePath_ = std::move(path); }
    // The help contexts of the file page and of the system page.
    void SetHelpContexts(int filePage, int systemPage);

    // Fills both pages and runs the sheet through the process's dialog prompter (none: the
    // sheet is not shown and the result is IDCANCEL). kIdOk or kIdCancel.
    int DoModal();

    const std::u16string& ResultName() const { return resultName_; }
    const std::u16string& ResultKind() const { return resultKind_; }

    FileDSNPage& FilePage() { return *filePage_; }
    MchnDSNPage& SystemPage() { return *systemPage_; }
    // 0: the file page, 1: the system page.
    void SetActivePage(int index);

    // The sheet's OK: takes the active page's choice and ends with IDOK, except while the
    // file page's folder field has the focus (then it lists that folder and stays open).
    void OnOK();
    // A page's double click on the text of its selected row (`selected`, -1 for none) is
    // OK of the sheet around `page`; false when it hit anything else.
    static bool OkOnRowDoubleClick(QWidget* page, QTreeWidget* list, int selected, const QPoint& point);
    // What both pages show below their list: the "New..." button (304) at the right and the
    // hint (`hintId`) in group 306; returns the button.
    static QPushButton* AddNewButtonAndHint(QWidget* page, QVBoxLayout* layout, const QString& hint,
                                            const char* hintId);
    void OnHelp();

    void accept() override { OnOK(); }
    // Closing the sheet: IDCANCEL.
    void reject() override;

private:
    FileDSNPage* filePage_;
    MchnDSNPage* systemPage_;
    QTabWidget* tabs_;
    QDialogButtonBox* buttons_;
    std::u16string resultName_;
    std::u16string resultKind_ = kKindDsn;
    std::u16string helpFilePath_;
    int fileHelpContext_ = 0xFFFF;
    int systemHelpContext_ = 0xFFFF;
    bool filled_ = false;
};

}  // namespace kv::odbc::dialogs
