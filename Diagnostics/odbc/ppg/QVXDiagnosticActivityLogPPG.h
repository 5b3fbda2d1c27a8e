// QVXDiagnosticActivityLogPPG: the database adaptor's settings page (dialog 106). It edits
// the settings file (export interval, local buffering, data source and table, idle
// connection, login), helps choose a data source and a table, creates the table, and
// records every applied change as an audit message.
#pragma once

#include "Diagnostics/odbc/Settings.h"
#include "platform/com/ComObject.h"
#include "platform/ui/PropertyPageImpl.h"

#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace kv::odbc::ppg {

class QVXDiagnosticActivityLogPPG
    : public kv::com::ComObject<QVXDiagnosticActivityLogPPG, kv::com::Entry<IPropertyPage, IPropertyPage2>,
                                kv::com::Entry<IPropertyPage2>>,
      public kv::ui::PropertyPageImpl {
public:
    static constexpr const char* kDialogId = "106";
    static constexpr DWORD kHelpContext = 200;
    static constexpr DWORD kFileSourceHelpContext = 202;
    static constexpr DWORD kSystemSourceHelpContext = 204;
    // The page asks the data source for its DBMS when it opens: a server that does not
    // answer must not hold the page longer than this.
    static constexpr int kLoginTimeoutSeconds = 5;

    QVXDiagnosticActivityLogPPG();

    // IPropertyPage
    HRESULT Apply() override;
    HRESULT Help(LPCOLESTR pszHelpDir) override;

    // Where the audit messages go: the log manager, unless replaced (tests record them).
    using AuditSink = std::function<void(const std::u16string&)>;
    void setAuditSink(AuditSink sink) { audit_ = std::move(sink); }

    // The upper-cased DBMS name of the chosen data source (empty when it cannot be had).
    const std::u16string& dbmsName() const { return dbmsName_; }
    // The help file of the page, empty when it cannot be had.
    static std::u16string GetHelpFilePath();

protected:
    QWidget* createPage(QWidget* parent) override;
    void pageClosing() override;

private:
    void OnInitDialog();
    void OnBrowseDataSource();
    void OnBrowseTable();
    void OnCreateTable();
    void OnLoginRequired();
    void OnMaintainChanged();
    void EnableLoginFields();
    void EnableMaintainMinutes();
    // Reads the data source and the login from the page into the values and the connect
    // string.
    void BuildConnectString();
    // "ODBC;" and the connect string of the values' data source and login, empty when the
    // data source name cannot go into one.
    std::u16string ToolConnectString() const;
    // The DBMS name of the connect string, upper-cased.
    void UpdateDbmsName();
    AdaptorSettings ReadPage() const;
    void LogCreateTable(const std::u16string& source, const std::u16string& table, bool created);
    // A box with the page's caption; its answer. Texts from outside are cleared of the
    // password before they are shown.
    int Message(const std::u16string& text, UINT style) const;

    std::u16string connect_;
    std::u16string dbmsName_;
    AdaptorSettings values_;
    AdaptorSettings previous_;
    AuditSink audit_;

    QComboBox* exportUnit_ = nullptr;       // 203
    QComboBox* bufferUnit_ = nullptr;       // 204
    QLineEdit* exportValue_ = nullptr;      // 201
    QLineEdit* bufferValue_ = nullptr;      // 202
    QLineEdit* source_ = nullptr;           // 207
    QLineEdit* table_ = nullptr;            // 208
    QPushButton* createTable_ = nullptr;    // 216
    QRadioButton* maintainFor_ = nullptr;   // 209
    QRadioButton* indefinitely_ = nullptr;  // 210
    QLineEdit* minutes_ = nullptr;          // 211
    QWidget* minutesLabel_ = nullptr;       // 217
    QCheckBox* login_ = nullptr;            // 206
    QLineEdit* user_ = nullptr;             // 212
    QLineEdit* password_ = nullptr;         // 213
    QLineEdit* confirm_ = nullptr;          // 214
};

}  // namespace kv::odbc::ppg
