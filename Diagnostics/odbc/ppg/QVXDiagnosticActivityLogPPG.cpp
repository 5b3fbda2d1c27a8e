/*
 * Shows the database adaptor's settings on a property page, checks and saves them, and hands them
 * to the running export. Opening the page loads the file into values_ and the widgets; the slots
 * then mark the page dirty or call the data source and table dialogs. Apply reads the widgets back
 * and saves only if all checks pass. values_ and connect_ feed the database calls, while previous_
 * holds the state that audits compare with. The widget pointers are usable only between createPage
 * and pageClosing.
 */
#include "Diagnostics/odbc/ppg/QVXDiagnosticActivityLogPPG.h"

#include "Diagnostics/Src/QVXDiagnosticTaps/AuditLog.h"
#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnosticLogApi.h"
#include "Diagnostics/odbc/SharedExport.h"
#include "Diagnostics/odbc/dialogs/DSNSheet.h"
#include "Diagnostics/odbc/dialogs/SelectTableDlg.h"
#include "Diagnostics/odbc/ppg/PageDatabase.h"
#include "Diagnostics/odbc/ppg/PageRules.h"
#include "Diagnostics/odbc/ppg/PageStrings.h"
#include "platform/com/Bstr.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Variant.h"
#include "platform/qsutil/QSUtil.h"
#include "platform/text/FormatMessage.h"
#include "platform/ui/HelpService.h"
#include "platform/ui/ProcessPrompts.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>

namespace kv::odbc::ppg {

namespace {

// Values of the Win32 message box styles, and below them its result for Yes.
constexpr UINT kMbOk = 0x0, kMbYesNo = 0x4, kMbIconError = 0x10;
constexpr int kIdYes = 6;
// ReadPage cuts every text to this length, so what Apply checks and saves is never longer.
constexpr int kMaxText = 259;        // the page's read limit of a setting
constexpr int kMaxCredential = 511;  // of the login when a connect string is made

QString qs(const std::u16string& text)
{
    return QString::fromStdU16String(text);
}

QString label(std::uint32_t id)
{
    return qs(pageText(id));
}

// The limit counts UTF-16 units; longer text is cut without a message.
std::u16string textOf(const QLineEdit* edit, int limit)
{
    return edit->text().left(limit).toStdU16String();
}

// The edit's number, 0 when it holds none (the edits take digits only).
std::int32_t numberOf(const QLineEdit* edit)
{
    // An empty edit fails the conversion and yields 0, which the range checks then reject.
    bool ok = false;
    const unsigned value = edit->text().toUInt(&ok);
    return ok ? static_cast<std::int32_t>(value) : 0;
}

QLineEdit* digitsEdit(QWidget* parent, const char* id)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(id);
    // Restricts typing only; setText can still put in other text. The edit owns the validator and
    // deletes it.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
    edit->setMaximumWidth(48);
    return edit;
}

QLabel* staticLabel(QWidget* parent, std::uint32_t text, const char* id = "65535")
{
    auto* l = new QLabel(label(text), parent);
    l->setObjectName(id);
    return l;
}


// Turns a standard exception from finding or writing the file into false, so that Apply has a
// single failure path.
bool savedWhole(const AdaptorSettings& values)
{
    try {
        return SaveSettings(SettingsFilePath(), values);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

// The page information is complete before any widget exists. Audit texts go out through audit_,
// which starts as the product's audit log.
QVXDiagnosticActivityLogPPG::QVXDiagnosticActivityLogPPG() : audit_(&kv::diagnostics::logConfigurationAudit)
{
    info_.title = pageText(kIdsPageTitle);
    info_.docString = pageText(kIdsDocString);
    info_.helpFile = pageText(kIdsHelpFile);
    info_.helpContext = kHelpContext;
    // 263 x 161 dialog units.
    info_.size = {430, 300};
}

// Builds the widgets under the given parent. Qt's parent relation owns them; the members are plain
// pointers that pageClosing resets. The object names are the control numbers as text.
QWidget* QVXDiagnosticActivityLogPPG::createPage(QWidget* parent)
{
    auto* page = new QWidget(parent);
    page->setObjectName(kDialogId);
    auto* outer = new QVBoxLayout(page);

    auto* buffering = new QGroupBox(label(kIdsGroupBuffering), page);
    buffering->setObjectName("65535");
    auto* bufferGrid = new QGridLayout(buffering);
    exportValue_ = digitsEdit(buffering, "201");
    exportUnit_ = new QComboBox(buffering);
    exportUnit_->setObjectName("203");
    bufferValue_ = digitsEdit(buffering, "202");
    bufferUnit_ = new QComboBox(buffering);
    bufferUnit_->setObjectName("204");
    bufferGrid->addWidget(staticLabel(buffering, kIdsLabelLogEvery), 0, 0);
    bufferGrid->addWidget(exportValue_, 0, 1);
    bufferGrid->addWidget(exportUnit_, 0, 2);
    bufferGrid->addWidget(staticLabel(buffering, kIdsLabelBufferFor), 1, 0);
    bufferGrid->addWidget(bufferValue_, 1, 1);
    bufferGrid->addWidget(bufferUnit_, 1, 2);
    bufferGrid->setColumnStretch(3, 1);
    outer->addWidget(buffering);

    auto* odbc = new QGroupBox(label(kIdsGroupDataSource), page);
    odbc->setObjectName("65535");
    auto* grid = new QGridLayout(odbc);
    source_ = new QLineEdit(odbc);
    source_->setObjectName("207");
    auto* browseSource = new QPushButton(label(kIdsBrowse), odbc);
    browseSource->setObjectName("205");
    table_ = new QLineEdit(odbc);
    table_->setObjectName("208");
    auto* browseTable = new QPushButton(label(kIdsBrowse), odbc);
    browseTable->setObjectName("215");
    // Fixes the width to the text plus 24 pixels, since a push button would otherwise be much
    // wider than "...".
    for (QPushButton* b : {browseSource, browseTable})
        b->setFixedWidth(b->fontMetrics().horizontalAdvance(b->text()) + 24);
    createTable_ = new QPushButton(label(kIdsCreateTable), odbc);
    createTable_->setObjectName("216");
    grid->addWidget(staticLabel(odbc, kIdsLabelDataSource), 0, 0);
    grid->addWidget(source_, 0, 1, 1, 2);
    grid->addWidget(browseSource, 0, 3);
    grid->addWidget(staticLabel(odbc, kIdsLabelTable), 1, 0);
    grid->addWidget(table_, 1, 1, 1, 2);
    grid->addWidget(browseTable, 1, 3);
    grid->addWidget(createTable_, 2, 2, 1, 2, Qt::AlignRight);

    maintainFor_ = new QRadioButton(label(kIdsFor), odbc);
    maintainFor_->setObjectName("209");
    indefinitely_ = new QRadioButton(label(kIdsIndefinitelyRadio), odbc);
    indefinitely_->setObjectName("210");
    minutes_ = digitsEdit(odbc, "211");
    minutesLabel_ = staticLabel(odbc, kIdsMinutesLabel, "217");
    auto* maintainRow = new QHBoxLayout;
    maintainRow->addWidget(maintainFor_);
    maintainRow->addWidget(minutes_);
    maintainRow->addWidget(minutesLabel_);
    maintainRow->addSpacing(12);
    maintainRow->addWidget(indefinitely_);
    maintainRow->addStretch();
    grid->addWidget(staticLabel(odbc, kIdsLabelMaintain), 3, 0);
    grid->addLayout(maintainRow, 3, 1, 1, 3);

    login_ = new QCheckBox(label(kIdsLoginRequired), odbc);
    login_->setObjectName("206");
    grid->addWidget(login_, 4, 0, 1, 4);
    user_ = new QLineEdit(odbc);
    user_->setObjectName("212");
    password_ = new QLineEdit(odbc);
    password_->setObjectName("213");
    confirm_ = new QLineEdit(odbc);
    confirm_->setObjectName("214");
    for (QLineEdit* secret : {password_, confirm_})
        secret->setEchoMode(QLineEdit::Password);
    const struct {
        std::uint32_t text;
        const char* id;
        QLineEdit* edit;
    } loginRows[] = {
        {kIdsLabelUser, "218", user_}, {kIdsLabelPassword, "219", password_}, {kIdsLabelConfirm, "220", confirm_}};
    // Rows 0 to 4 of the grid are taken by the source, table, button, connection and login rows.
    int row = 5;
    for (const auto& r : loginRows) {
        grid->addWidget(staticLabel(odbc, r.text, r.id), row, 0);
        grid->addWidget(r.edit, row++, 1, 1, 2);
    }
    grid->setColumnStretch(1, 1);
    outer->addWidget(odbc);
    outer->addStretch();

    OnInitDialog();

    // Connected after the values are shown, so that showing them does not make the page dirty.
    QObject::connect(browseSource, &QPushButton::clicked, page, [this] { OnBrowseDataSource(); });
    QObject::connect(browseTable, &QPushButton::clicked, page, [this] { OnBrowseTable(); });
    QObject::connect(createTable_, &QPushButton::clicked, page, [this] { OnCreateTable(); });
    // clicked reports user actions only, whereas setChecked in code does not raise it. The page
    // object is the context of each connection, so the connections end when the page is destroyed.
    QObject::connect(login_, &QCheckBox::clicked, page, [this] { OnLoginRequired(); });
    for (QRadioButton* radio : {maintainFor_, indefinitely_})
        QObject::connect(radio, &QRadioButton::clicked, page, [this] { OnMaintainChanged(); });
    // textChanged also fires for setText, so a name chosen in a browse dialog makes the page dirty
    // without further code.
    for (QLineEdit* edit : {bufferValue_, minutes_, exportValue_, password_, confirm_, source_, table_, user_})
        QObject::connect(edit, &QLineEdit::textChanged, page, [this] { setDirty(true); });
    for (QComboBox* combo : {bufferUnit_, exportUnit_})
        QObject::connect(combo, &QComboBox::currentIndexChanged, page, [this] { setDirty(true); });
    return page;
}

// Fills the choices, loads the settings and shows them. Must run after all widgets are created, as
// it writes to nearly every one.
void QVXDiagnosticActivityLogPPG::OnInitDialog()
{
    // Three digits give the upper bound of 999 that the messages name.
    for (QLineEdit* edit : {exportValue_, bufferValue_, minutes_})
        edit->setMaxLength(3);
    // Items are added in unit order, so the combo's index is the stored ExportUnit.
    for (std::uint32_t unit = 0; unit < 4; ++unit)
        exportUnit_->addItem(label(kIdsChoiceSeconds + unit));
    // Only hours and days are offered. Index 0 is hours and index 1 days, which is how
    // PeriodicCreateFrequency counts.
    for (std::uint32_t unit = 2; unit < 4; ++unit)
        bufferUnit_->addItem(label(kIdsChoiceSeconds + unit));

    // Loaded into a local first, so a failed load leaves nothing half-filled in values_ and the
    // defaults apply.
    AdaptorSettings loaded;
    connect_.clear();
    dbmsName_.clear();
    if (LoadSettings(SettingsFilePath(), loaded)) {
        values_ = loaded;
        // Without this copy an untouched page could fail the check that both passwords match.
        values_.ConfirmPassword = loaded.Password;
        connect_ = ToolConnectString();
        // Contacts the data source, so opening the page can wait up to the login timeout.
        UpdateDbmsName();
    } else {
        values_ = DefaultPageValues();
    }
    // The starting point for the audit: the first Apply reports differences from these values.
    previous_ = values_;

    exportUnit_->setCurrentIndex(values_.ExportUnit);
    exportValue_->setText(QString::number(static_cast<std::uint32_t>(values_.ExportValue)));
    source_->setText(qs(values_.DataSrcName));
    table_->setText(qs(values_.TableName));
    // Long names show from their start, as the edits of a dialog do.
    source_->setCursorPosition(0);
    table_->setCursorPosition(0);
    maintainFor_->setChecked(values_.WaitFor == 1);
    indefinitely_->setChecked(values_.WaitFor == 0);
    minutes_->setText(QString::number(values_.WaitMinutes));
    login_->setChecked(values_.LoginRequired != 0);
    user_->setText(qs(values_.UserId));
    password_->setText(qs(values_.Password));
    confirm_->setText(qs(values_.ConfirmPassword));
    bufferValue_->setText(QString::number(values_.AfterMaxFiles));
    bufferUnit_->setCurrentIndex(values_.PeriodicCreateFrequency);
    // Setting the boxes above raises no clicked signal, so the dependent fields are enabled or
    // disabled by hand here.
    EnableLoginFields();
    EnableMaintainMinutes();
}

// Only forgets the widgets and deletes nothing. Apply and Message test for null and can still be
// called afterwards; the other methods that use widgets need an open page.
void QVXDiagnosticActivityLogPPG::pageClosing()
{
    exportUnit_ = bufferUnit_ = nullptr;
    exportValue_ = bufferValue_ = source_ = table_ = minutes_ = user_ = password_ = confirm_ = nullptr;
    createTable_ = nullptr;
    maintainFor_ = indefinitely_ = nullptr;
    minutesLabel_ = nullptr;
    login_ = nullptr;
}

// Disabled fields keep their text, so ticking the box again brings the login back. AppliedValues
// leaves it out of what is saved.
void QVXDiagnosticActivityLogPPG::EnableLoginFields()
{
    const bool on = login_->isChecked();
    for (QLineEdit* edit : {user_, password_, confirm_})
        edit->setEnabled(on);
}

void QVXDiagnosticActivityLogPPG::EnableMaintainMinutes()
{
    const bool on = maintainFor_->isChecked();
    minutes_->setEnabled(on);
    minutesLabel_->setEnabled(on);
}

void QVXDiagnosticActivityLogPPG::OnLoginRequired()
{
    EnableLoginFields();
    setDirty(true);
}

void QVXDiagnosticActivityLogPPG::OnMaintainChanged()
{
    EnableMaintainMinutes();
    // 5 is also the default in DefaultPageValues. The 0 for "indefinitely" passes the checks
    // because the minutes are tested only when WaitFor is 1.
    minutes_->setText(maintainFor_->isChecked() ? "5" : "0");
    setDirty(true);
}

// Works from values_, not from the widgets, so callers update values_ first.
std::u16string QVXDiagnosticActivityLogPPG::ToolConnectString() const
{
    const std::u16string connect =
        kv::odbc::BuildConnectString(values_.DSNType, values_.DataSrcName, values_.UserId, values_.Password);
    // The prefix is added only to a real connect string; an empty result tells UpdateDbmsName that
    // there is nothing to contact.
    return connect.empty() ? connect : u"ODBC;" + connect;
}

// The name is empty without a connect string and also when the source cannot be reached;
// OnCreateTable then asks for the DBMS's own type names.
void QVXDiagnosticActivityLogPPG::UpdateDbmsName()
{
    dbmsName_ = connect_.empty() ? std::u16string() : UpperDbmsNameOf(connect_, kLoginTimeoutSeconds);
}

// Takes the current page texts into values_ and connect_, even those not yet applied, so that
// table browsing and creation use what the user sees.
void QVXDiagnosticActivityLogPPG::BuildConnectString()
{
    values_.DataSrcName = source_->text().toStdU16String();
    values_.DSNType = SplitDataSource(values_.DataSrcName);
    values_.UserId = textOf(user_, kMaxCredential);
    values_.Password = textOf(password_, kMaxCredential);
    connect_ = ToolConnectString();
}

void QVXDiagnosticActivityLogPPG::OnBrowseDataSource()
{
    const std::u16string typed = source_->text().toStdU16String();
    dialogs::DSNSheet sheet(pageWidget());
    sheet.SetHelpFilePath(GetHelpFilePath());
    sheet.SetHelpContexts(kFileSourceHelpContext, kSystemSourceHelpContext);
    // The sheet supplies both name and kind. Setting the edit marks the page dirty if the name
    // differs.
    if (sheet.DoModal() == dialogs::kIdOk) {
        values_.DataSrcName = sheet.ResultName();
        values_.DSNType = sheet.ResultKind();
        source_->setText(qs(values_.DataSrcName));
    } else {
        values_.DataSrcName = typed;
    }
    connect_ = ToolConnectString();
    UpdateDbmsName();
}

void QVXDiagnosticActivityLogPPG::OnBrowseTable()
{
    if (source_->text().isEmpty()) {
        Message(pageText(kIdsSourceRequired), kMbOk | kMbIconError);
        values_.DataSrcName.clear();
        source_->setFocus();
        return;
    }
    BuildConnectString();
    // Makes the dialog belong to the window in front; without an active window the page itself is
    // the parent.
    QWidget* active = QApplication::activeWindow();
    dialogs::SelectTableDlg dialog(table_->text().toStdU16String(), connect_, active ? active : pageWidget());
    // An empty name from the dialog does not wipe out the table already entered.
    if (dialog.DoModal() == dialogs::kIdOk && !dialog.TableName().empty())
        table_->setText(qs(dialog.TableName()));
}

// Checks the fields, asks before replacing an existing table, creates the new one and audits the
// outcome. Settings are not saved here; that is left to Apply.
void QVXDiagnosticActivityLogPPG::OnCreateTable()
{
    const std::u16string source = textOf(source_, kMaxText);
    std::u16string table = textOf(table_, kMaxText);
    if (source.empty()) {
        Message(pageText(kIdsSourceRequired), kMbOk | kMbIconError);
        return;
    }
    if (table.empty()) {
        Message(pageText(kIdsTableRequired), kMbOk | kMbIconError);
        return;
    }
    // Blocks a second click while the database is being contacted. Each way out below must enable
    // the button again.
    createTable_->setEnabled(false);
    BuildConnectString();

    std::u16string message;
    // On success the table name is replaced by the catalog's spelling, which the question, the
    // drop and the audit then use.
    if (FindTable(connect_, table, message)) {
        // Message returns 0 when there is no prompt service. That is not Yes, so a table is never
        // dropped without an answer.
        if (Message(kv::text::formatMessage(pageText(kIdsTableExists), {table}), kMbYesNo) != kIdYes) {
            createTable_->setEnabled(true);
            // A refusal is audited as a failed creation, just like a failed drop.
            LogCreateTable(source, table, false);
            return;
        }
        if (!DropTable(connect_, table, message)) {
            Message(message, kMbOk);
            createTable_->setEnabled(true);
            LogCreateTable(source, table, false);
            return;
        }
    }
    // The DBMS name is upper-cased, so the search for "ACCESS" works whatever the driver's
    // spelling. A match selects the generic type names.
    const bool created =
        CreateMessageTable(connect_, table, message, dbmsName_.find(u"ACCESS") != std::u16string::npos);
    Message(created ? kv::text::formatMessage(pageText(kIdsCreated), {table})
                    : kv::text::formatMessage(pageText(kIdsCreateFailed), {message}),
            kMbOk);
    createTable_->setEnabled(true);
    LogCreateTable(source, table, created);
}

void QVXDiagnosticActivityLogPPG::LogCreateTable(const std::u16string& source, const std::u16string& table,
                                                 bool created)
{
    audit_(CreateTableAuditText(table, source, created));
}

// Builds a fresh set of values and leaves values_ alone, so a failed check in Apply changes
// nothing.
AdaptorSettings QVXDiagnosticActivityLogPPG::ReadPage() const
{
    AdaptorSettings v;
    v.ExportValue = numberOf(exportValue_);
    v.ExportUnit = exportUnit_->currentIndex();
    v.DataSrcName = textOf(source_, kMaxText);
    v.TableName = textOf(table_, kMaxText);
    v.WaitFor = maintainFor_->isChecked() ? 1 : 0;
    v.WaitMinutes = numberOf(minutes_);
    v.LoginRequired = login_->isChecked() ? 1 : 0;
    v.UserId = textOf(user_, kMaxText);
    v.Password = textOf(password_, kMaxText);
    v.ConfirmPassword = textOf(confirm_, kMaxText);
    v.AfterMaxFiles = numberOf(bufferValue_);
    v.PeriodicCreateFrequency = bufferUnit_->currentIndex();
    v.DSNType = SplitDataSource(v.DataSrcName);
    return v;
}

HRESULT QVXDiagnosticActivityLogPPG::Apply()
{
    // After pageClosing source_ is null and there is nothing to read, which counts as success.
    if (!dirty() || !source_)
        return S_OK;
    const std::u16string source = source_->text().toStdU16String();
    // The lookup comes before the other checks, and a name containing ".DSN" or an empty one skips
    // it.
    if (NeedsDataSourceLookup(source) && !DataSourceExists(source)) {
        Message(pageText(kIdsNoSuchSource), kMbOk);
        source_->setFocus();
        return E_FAIL;
    }
    const AdaptorSettings read = ReadPage();
    if (const std::uint32_t failed = FirstFailedCheck(read)) {
        Message(pageText(failed), kMbOk | kMbIconError);
        return E_FAIL;
    }
    // Credentials are cleared before the length check, so an overlong user name does not block
    // Apply when no login is required.
    const AdaptorSettings applied = AppliedValues(read);
    if (const std::u16string field = OverlongField(applied); !field.empty()) {
        Message(kv::text::formatMessage(pageText(kIdsValueTooLong), {field}), kMbOk | kMbIconError);
        return E_FAIL;
    }
    // A file that was not saved is no change: the page stays dirty and nothing is audited.
    if (!savedWhole(applied)) {
        Message(kv::text::formatMessage(pageText(kIdsNoRights), {SettingsFolder().u16string()}), kMbOk | kMbIconError);
        return E_FAIL;
    }
    // Must precede the assignment to values_: it copies the edits' credentials there, and in the
    // other order they would replace the cleared ones of a page without login.
    BuildConnectString();
    values_ = applied;
    // Reached only after the file is written, so the running export does not get settings that
    // failed to save.
    SharedExport::ApplySettings(applied);
    setDirty(false);
    // Compares with the last audited state, so a later Apply reports only what changed since then.
    if (const std::u16string text = ChangeAuditText(previous_, applied); !text.empty()) {
        audit_(text);
        previous_ = applied;
    }
    return S_OK;
}

HRESULT QVXDiagnosticActivityLogPPG::Help(LPCOLESTR)
{
    const std::u16string base = pageText(kIdsHelpFile);
    if (base.empty())
        return E_OUTOFMEMORY;
    BSTR path = nullptr;
    // The call hands back a BSTR that this method must free. SysFreeString accepts null, so one
    // call covers success and failure.
    const HRESULT hr = ObHelpFilePath(base.c_str(), &path, u".chm");
    if (SUCCEEDED(hr))
        kv::ui::helpService()->showHelp(std::u16string(path, SysStringLen(path)), kHelpContext);
    SysFreeString(path);
    return hr;
}

std::u16string QVXDiagnosticActivityLogPPG::GetHelpFilePath()
{
    std::u16string base = pageText(kIdsHelpFile);
    // Unlike Help, which returns an error for an empty base name, this falls back to a fixed one.
    if (base.empty())
        base = u"ObDiagODBC";
    BSTR path = nullptr;
    std::u16string result;
    // An empty result means that no path was found; the browse sheet then receives an empty path.
    if (SUCCEEDED(ObHelpFilePath(base.c_str(), &path, u".chm")))
        result.assign(path, SysStringLen(path));
    SysFreeString(path);
    return result;
}

int QVXDiagnosticActivityLogPPG::Message(const std::u16string& text, UINT style) const
{
    // Without a prompt service nothing is shown, and the 0 returned matches no button.
    const auto prompts = kv::ui::processPromptService();
    if (!prompts)
        return 0;
    kv::ui::MessageBoxRequest request;
    // Driver messages can repeat the connect string, so the password is masked here for all of the
    // page's messages: with "abc", "PWD=abc;" is shown as "PWD=*****;". The edit holds the
    // password in use; once the page is closed, values_ supplies it.
    request.text = WithoutSecret(text, password_ ? password_->text().toStdU16String() : values_.Password);
    request.caption = pageText(kIdsPageTitle);
    request.style = style;
    return prompts->show(request);
}


}  // namespace kv::odbc::ppg
