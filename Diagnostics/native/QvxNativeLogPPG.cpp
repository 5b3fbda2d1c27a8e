/*
 * Builds and runs the settings page of one event log: its file, maximum size and retention, plus a
 * button that clears the log. SetCELogName may choose the log beforehand; createPage builds the
 * widgets and then calls loadLogSettings, which opens the log's registry key and fills them. key_
 * stays open until pageClosing, and Apply writes the changes through it. loadedFile_ and
 * storedMaxSize_ remember what the registry holds, so that Apply can tell real changes from
 * untouched fields. loaded_ keeps the page from being marked as changed while code, not the user,
 * sets the fields.
 */
#include "Diagnostics/native/QvxNativeLogPPG.h"

#include "Diagnostics/Src/QVXDiagnosticTaps/AuditLog.h"
#include "Diagnostics/native/LogProperties.h"
#include "Diagnostics/native/NativeLogPageRules.h"
#include "Diagnostics/native/NativeStrings.h"
#include "Diagnostics/native/QvxNativeLog.h"
#include "platform/eventlog/EventLog.h"
#include "platform/fs/Fs.h"
#include "platform/qsutil/QSUtil.h"
#include "platform/text/Utf.h"
#include "platform/ui/HelpService.h"
#include "platform/ui/ProcessPrompts.h"
#include "platform/ui/StandardDialogs.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdlib>
#include <filesystem>

namespace kv::diagnostics::native {

namespace {

constexpr UINT kMbOk = 0x0, kMbYesNoCancel = 0x3, kMbIconQuestion = 0x20, kMbIconExclamation = 0x30;
constexpr int kIdCancel = 2, kIdYes = 6;
// Seconds in a day. The registry holds the retention in seconds while the page shows days, so 7
// days are stored as 604800.
constexpr std::uint32_t kDay = 86400;
constexpr int kMaxFileChars = 260;

std::u16string decimal(long long n)
{
    return kv::text::utf8ToUtf16(std::to_string(n));
}

QString qs(const std::u16string& text)
{
    return QString::fromStdU16String(text);
}

std::u16string load(std::uint32_t id)
{
    return nativeStrings().loadUtf16(id);
}

// ExpandEnvironmentStrings: each %NAME% of a set variable replaced by its value; unset
// names and a lone % stay as they are.
std::u16string expandEnvironment(std::u16string_view text)
{
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        // A "%" without a partner gives npos here and is copied as a plain character below.
        const std::size_t end = text[i] == u'%' ? text.find(u'%', i + 1) : std::u16string_view::npos;
        if (end == std::u16string_view::npos) {
            out += text[i++];
            continue;
        }
        const std::string name = kv::text::utf16ToUtf8(text.substr(i + 1, end - i - 1));
        if (const char* value = name.empty() ? nullptr : std::getenv(name.c_str())) {
            out += kv::text::utf8ToUtf16(value);
            i = end + 1;
        } else {
            // Copies the unset name but not its closing "%", because that one may open the next
            // name. In "%A%B%" with only B set, "%A" is copied and the scan goes on at "%B%",
            // which is then replaced. As end is greater than i, the loop moves forward even for
            // "%%".
            out += text.substr(i, end - i);
            i = end;
        }
    }
    return out;
}

// The up-down beside an edit: two arrow buttons.
QWidget* upDown(QWidget* parent, const char* id, std::function<void(int)> onStep)
{
    // The box owns the layout and both buttons, and the connections end with it, so onStep is not
    // called once the box is gone. What onStep captures must live at least as long as the box.
    auto* box = new QWidget(parent);
    box->setObjectName(id);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (const auto& [name, arrow, delta] : {std::tuple{"up", Qt::UpArrow, 1}, std::tuple{"down", Qt::DownArrow, -1}}) {
        auto* b = new QToolButton(box);
        b->setObjectName(name);
        b->setArrowType(arrow);
        // Holding a button down repeats its clicked signal, so onStep runs once for each repeat.
        b->setAutoRepeat(true);
        b->setFixedSize(18, 12);
        // delta is copied into the lambda, giving each button its own step of 1 or -1.
        QObject::connect(b, &QToolButton::clicked, box, [onStep, delta = delta] { onStep(delta); });
        layout->addWidget(b);
    }
    return box;
}

// Clears the log, saving it to `backup` first when given. A backup file that is there
// already (the user agreed to replace it) is replaced only once the new backup is
// complete, so a failed clear leaves it as it was.
long clearLog(const std::string& logName, const std::optional<std::filesystem::path>& backup)
{
    std::unique_ptr<kv::eventlog::EventLog> log;
    if (const long rc = kv::eventlog::EventLog::open(logName, log); rc != kv::eventlog::ERROR_SUCCESS)
        return rc;
    std::error_code ec;
    // With no backup wanted, or no file in the way, the log can clear straight to the given path.
    // The error_code overload keeps a failed file check from throwing.
    if (!backup || !std::filesystem::exists(*backup, ec))
        return log->clear(backup ? &*backup : nullptr);
    // The suffix is appended to the whole name, so "a.evt" is first written as "a.evt.new" in the
    // same folder, which lets the rename below stay within one folder.
    std::filesystem::path fresh = *backup;
    fresh += ".new";
    if (const long rc = log->clear(&fresh); rc != kv::eventlog::ERROR_SUCCESS)
        return rc;
    // By now the log is already empty. If the rename fails, the records remain in the ".new" file
    // and the caller gets ERROR_WRITE_FAULT.
    std::filesystem::rename(fresh, *backup, ec);
    return ec ? kv::eventlog::ERROR_WRITE_FAULT : kv::eventlog::ERROR_SUCCESS;
}

}  // namespace

// The texts that Apply and clearLogWithBackup produce go out through audit_, which starts as
// logConfigurationAudit.
CQvxNativeLogPPG::CQvxNativeLogPPG() : audit_(&logConfigurationAudit)
{
    info_.title = load(kIdsPageTitle);
    info_.helpContext = kHelpContext;
    info_.size = {460, 250};
}

HRESULT CQvxNativeLogPPG::SetCELogName(BSTR LogName)
{
    const std::u16string name(LogName ? LogName : u"", SysStringLen(LogName));
    // The name is kept with a leading backslash, which bareLogName removes again. Call this before
    // the page is created, since an empty logName_ makes loadLogSettings fall back to ObDiag.
    logName_ = u"\\" + name;
    // The title shows what follows the first 14 characters of the name; a name of 14 characters or
    // fewer leaves that place empty.
    title_ = formatPercentS(load(kIdsCeLogTitle), {name.size() > 14 ? std::u16string_view(name).substr(14) : u""});
    info_.title = title_;
    info_.helpContext = kCeHelpContext;
    return S_OK;
}

std::u16string CQvxNativeLogPPG::bareLogName() const
{
    // Before any name is set the default is returned, so substr(1) is never applied to an empty
    // string.
    return logName_.empty() ? u"ObDiag" : logName_.substr(1);
}

int CQvxNativeLogPPG::message(const std::u16string& text, UINT style) const
{
    // Returns 0 when the process cannot show prompts. clearLogWithBackup treats that like Cancel,
    // so nothing is cleared without an answer.
    const auto prompts = kv::ui::processPromptService();
    if (!prompts)
        return 0;
    kv::ui::MessageBoxRequest request;
    request.text = text;
    request.caption = load(kIdsPageTitle);
    request.style = style;
    return prompts->show(request);
}

QWidget* CQvxNativeLogPPG::createPage(QWidget* parent)
{
    auto* page = new QWidget(parent);
    // The object names set in this method serve as control ids. loadLogSettings finds the widgets
    // by them when it disables the page, so both places must change together.
    page->setObjectName(kDialogId);
    auto* grid = new QGridLayout(page);

    file_ = new QLineEdit(page);
    file_->setObjectName("205");
    file_->setMaxLength(kMaxFileChars);
    file_->setMinimumWidth(280);
    auto* browse = new QPushButton(QObject::tr("B&rowse..."), page);
    browse->setObjectName("210");
    auto* fileLabel = new QLabel(QObject::tr("Log &file:"), page);
    fileLabel->setBuddy(file_);
    grid->addWidget(fileLabel, 0, 0);
    grid->addWidget(file_, 0, 1, 1, 2);
    grid->addWidget(browse, 0, 3);

    maxSize_ = new QLineEdit(page);
    maxSize_->setObjectName("201");
    maxSize_->setMaximumWidth(90);
    auto* sizeLabel = new QLabel(QObject::tr("&Maximum log size:"), page);
    sizeLabel->setBuddy(maxSize_);
    auto* sizeRow = new QHBoxLayout;
    sizeRow->setSpacing(2);
    sizeRow->addWidget(maxSize_);
    // Up makes the log larger: a step of -1 in the size's own count.
    sizeRow->addWidget(upDown(page, "211", [this](int delta) { onMaxSizeChanged(-delta); }));
    sizeRow->addWidget(new QLabel(QObject::tr("KB"), page));
    sizeRow->addStretch();
    grid->addWidget(sizeLabel, 1, 0);
    grid->addLayout(sizeRow, 1, 1, 1, 3);

    auto* group = new QGroupBox(QObject::tr("When the maximum log size is reached"), page);
    group->setObjectName("213");
    auto* groupLayout = new QGridLayout(group);
    asNeeded_ = new QRadioButton(QObject::tr("Overwrite events as &needed"), group);
    asNeeded_->setObjectName("203");
    olderThan_ = new QRadioButton(QObject::tr("Overwrite events &older than"), group);
    olderThan_->setObjectName("204");
    never_ = new QRadioButton(QObject::tr("&Do not overwrite events (clear the log by hand)"), group);
    never_->setObjectName("206");
    days_ = new QLineEdit(group);
    days_->setObjectName("207");
    days_->setMaxLength(3);
    days_->setMaximumWidth(50);
    daysSpin_ = upDown(group, "212", [this](int delta) {
        // The sum is formed in a signed 64-bit type, so stepping down from 0 gives -1, which is
        // clamped to 1, instead of wrapping round. At 365 a step up changes nothing.
        const std::uint32_t days = leadingNumber(days_->text().toStdU16String());
        days_->setText(QString::number(std::clamp<long long>(static_cast<long long>(days) + delta, 1, 365)));
    });
    auto* daysRow = new QHBoxLayout;
    daysRow->setSpacing(2);
    daysRow->addWidget(olderThan_);
    daysRow->addWidget(days_);
    daysRow->addWidget(daysSpin_);
    daysRow->addWidget(new QLabel(QObject::tr("days"), group));
    daysRow->addStretch();
    groupLayout->addWidget(asNeeded_, 0, 0);
    groupLayout->addLayout(daysRow, 1, 0);
    groupLayout->addWidget(never_, 2, 0);
    grid->addWidget(group, 2, 0, 1, 4);

    auto* clear = new QPushButton(QObject::tr("&Clear Log"), page);
    clear->setObjectName("209");
    grid->addWidget(clear, 3, 3);
    grid->setRowStretch(4, 1);
    grid->setColumnStretch(1, 1);

    QObject::connect(browse, &QPushButton::clicked, page, [this] { browseLogFile(); });
    QObject::connect(clear, &QPushButton::clicked, page, [this] { clearLogWithBackup(); });
    for (QLineEdit* edit : {maxSize_, days_})
        QObject::connect(edit, &QLineEdit::textChanged, page, [this] {
            // textChanged also fires when code sets the text, so loaded_ has to filter out the
            // page's own updates.
            if (loaded_)
                setDirty(true);
        });
    for (QRadioButton* radio : {asNeeded_, olderThan_, never_})
        QObject::connect(radio, &QRadioButton::clicked, page, [this] {
            updateDaysEnabling();
            if (loaded_)
                setDirty(true);
        });

    // Comes last because it fills or disables the widgets created above.
    loadLogSettings();
    return page;
}

void CQvxNativeLogPPG::loadLogSettings()
{
    if (logName_.empty()) {
        logName_ = u"\\ObDiag";
        info_.title = load(kIdsPageTitle);
    }
    const std::string name = kv::text::utf16ToUtf8(bareLogName());
    // A name with a backslash would lead to a different key, so it is refused before the open and
    // handled like a log without a key.
    const bool opened =
        name.find('\\') == std::string::npos &&
        kv::registry::Key::open(kv::registry::Hive::LocalMachine, std::string(kv::eventlog::kEventlogKey) + "\\" + name,
                                key_) == kv::registry::ERROR_SUCCESS;
    if (opened) {
        // Values after a missing one keep their defaults.
        LogProperties properties{u"", kv::eventlog::kDefaultMaxSize, kv::eventlog::kDefaultRetention};
        readLogProperties(name, properties);
        loadedFile_ = properties.file;
        file_->setText(qs(loadedFile_));
        // The stored size is kept in bytes while the field shows KB: 524288 appears as 512.
        storedMaxSize_ = properties.maxSize;
        maxSize_->setText(QString::number(properties.maxSize / 1024));
        const std::uint32_t retention = properties.retention;
        // 0 means overwrite as needed and kRetentionNever means never; every other value is an age
        // in seconds, so exactly one button ends up checked.
        asNeeded_->setChecked(retention == 0);
        never_->setChecked(retention == kv::eventlog::kRetentionNever);
        olderThan_->setChecked(retention != 0 && retention != kv::eventlog::kRetentionNever);
        // Whole days only: 604800 shows as 7, and 100000 shows as 1. When another choice is
        // active, 7 is merely the value offered.
        days_->setText(QString::number(olderThan_->isChecked() ? retention / kDay : 7));
        updateDaysEnabling();
    } else {
        // An invalid key_ is how Apply later recognizes that there is nowhere to write to.
        key_ = {};
        QWidget* page = file_->parentWidget();
        // The file field, "205", is not in this list and stays editable; Apply has a branch for a
        // file typed in without a key.
        for (const char* id : {"210", "201", "211", "203", "204", "206", "213", "207", "212", "209"})
            if (auto* widget = page->findChild<QWidget*>(id))
                widget->setEnabled(false);
    }
    // Set only after all fields are filled, so that loading does not mark the page as changed.
    loaded_ = true;
}

void CQvxNativeLogPPG::updateDaysEnabling()
{
    // The radio button itself is disabled when the log has no key, and its day field then has to
    // stay disabled too.
    const bool days = olderThan_->isChecked() && olderThan_->isEnabled();
    days_->setEnabled(days);
    daysSpin_->setEnabled(days);
}

void CQvxNativeLogPPG::pageClosing()
{
    // Closes the registry key and drops the widget pointers, which do not own their widgets. The
    // handlers and Apply test these pointers, so a call after closing does nothing.
    key_ = {};
    loaded_ = false;
    file_ = maxSize_ = days_ = nullptr;
    asNeeded_ = olderThan_ = never_ = nullptr;
    daysSpin_ = nullptr;
}

void CQvxNativeLogPPG::onMaxSizeChanged(int step)
{
    // Setting the text fires textChanged, so a step of the arrows marks the page as changed
    // without further code here.
    if (maxSize_)
        maxSize_->setText(QString::number(spunMaxSizeKb(maxSize_->text().toStdU16String(), step)));
}

void CQvxNativeLogPPG::browseLogFile()
{
    const auto dialogs = kv::ui::processDialogPrompter();
    if (!dialogs || !file_)
        return;
    // Only the folder is to be chosen; the file name of the loaded path is kept. For a log file
    // named ObDiag.evt, choosing "D:\\Data" gives "D:\\Data\\ObDiag.evt". Environment names are
    // expanded first so that the dialog can start in a real folder.
    const auto [folder, name] = kv::fs::splitAtLastSeparator(expandEnvironment(loadedFile_));
    const bool hasFolder = kv::fs::lastSeparator(expandEnvironment(loadedFile_)) != std::u16string::npos;
    const auto chosen =
        kv::ui::browseForFolder(*dialogs, pageWidget(), qs(load(kIdsBrowseFolderTitle)), hasFolder ? qs(folder) : "");
    if (!chosen)
        return;
    std::u16string path = chosen->toStdU16String();
    // The separator that the chosen folder itself uses.
    const char16_t separator = path.find(u'/') != std::u16string::npos ? u'/' : u'\\';
    // A drive root such as "D:\\" already ends in a separator and must not get a second one.
    if (path.empty() || (path.back() != u'/' && path.back() != u'\\'))
        path += separator;
    file_->setText(qs(path + name));
    setDirty(true);
}

void CQvxNativeLogPPG::clearLogWithBackup()
{
    if (!file_)
        return;
    const std::u16string name = bareLogName();
    // Yes saves and then clears, No clears without saving, and Cancel or an unshown prompt leaves
    // the log alone.
    const int answer = message(formatPercentS(load(kIdsClearQuestion), {name}), kMbYesNoCancel | kMbIconQuestion);
    if (answer == kIdCancel || answer == 0)
        return;
    std::optional<std::filesystem::path> backup;
    if (answer == kIdYes) {
        const auto dialogs = kv::ui::processDialogPrompter();
        // The user asked for a copy, so without a way to choose a file the log is not cleared.
        // Cancelling the file dialog below ends the same way.
        if (!dialogs)
            return;
        kv::ui::SaveFileRequest request;
        request.title = qs(formatPercentS(load(kIdsSaveTitle), {name}));
        for (const auto& [description, pattern] :
             {std::pair{kIdsFilterEventLogs, kIdsPatternEventLogs},
              std::pair{kIdsFilterTextFiles, kIdsPatternTextFiles}, std::pair{kIdsFilterAllFiles, kIdsPatternAllFiles}})
            request.filters << qs(load(description) + u" (" + load(pattern) + u")");
        request.folder = qs(kv::fs::folderPart(expandEnvironment(file_->text().toStdU16String())));
        request.defaultSuffix = "EVT";
        const auto file = kv::ui::saveFileName(*dialogs, pageWidget(), request);
        if (!file)
            return;
        backup = std::filesystem::path(file->toStdString());
    }
    // An empty backup means clearing without a copy. The audit at the end is reached only when
    // this returns success.
    const long rc = clearLog(kv::text::utf16ToUtf8(name), backup);
    if (rc != kv::eventlog::ERROR_SUCCESS) {
        message(formatPercentS(load(kIdsClearFailed), {decimal(rc)}), kMbOk | kMbIconExclamation);
        return;
    }
    audit_(formatPercentS(load(kIdsAuditHeader), {name + u".EVT"}) + load(kIdsAuditCleared));
}

HRESULT CQvxNativeLogPPG::Apply()
{
    if (!pageWidget() || !file_)
        return S_OK;
    const std::u16string name = bareLogName();
    if (!key_.valid()) {
        // No key to write to: only a file typed in can have been changed.
        if (file_->text().toStdU16String() == loadedFile_)
            return S_OK;
        message(formatPercentS(load(kIdsSaveFailed), {decimal(kv::registry::ERROR_FILE_NOT_FOUND)}),
                kMbOk | kMbIconExclamation);
        return E_FAIL;
    }
    // Each setting is written on its own and a failure does not stop the others. lines collects
    // what was really changed, and failure keeps the latest error for the end.
    std::vector<std::u16string> lines;
    long failure = kv::registry::ERROR_SUCCESS;

    // The log file.
    const std::u16string file = file_->text().left(kMaxFileChars).toStdU16String();
    if (file != loadedFile_) {
        if (const long rc = key_.setString("File", file, kv::registry::REG_EXPAND_SZ);
            rc != kv::registry::ERROR_SUCCESS) {
            failure = rc;
        } else {
            lines.push_back(formatPercentS(load(kIdsAuditChange), {load(kIdsLabelFile), loadedFile_, file}));
            // Updated only after a successful write, so a failed change still counts as a
            // difference at the next Apply.
            loadedFile_ = file;
            message(load(kIdsFileChanged));
        }
    }

    // The maximum size.
    const Checked size = checkedMaxSize(maxSize_->text().toStdU16String());
    // A message id of 0 means that the input was taken as typed; otherwise the user is told how it
    // was adjusted, and size.value holds the adjusted size.
    if (size.message)
        message(load(size.message));
    // Both sides are in bytes, so an unchanged size causes neither a write nor an audit line.
    if (size.value != storedMaxSize_) {
        if (size.value < storedMaxSize_)
            message(load(kIdsSizeSmaller));
        if (const long rc = key_.setDword("MaxSize", size.value); rc != kv::registry::ERROR_SUCCESS) {
            failure = rc;
        } else {
            lines.push_back(maxSizeChangeLine(storedMaxSize_, size.value));
            storedMaxSize_ = size.value;
        }
    }

    // The retention, written in any case.
    std::uint32_t before = kv::eventlog::kDefaultRetention;
    key_.getDword("Retention", before);
    // Never overwriting is the fallback when neither of the other two buttons is checked.
    std::uint32_t after = kv::eventlog::kRetentionNever;
    if (olderThan_->isChecked()) {
        const Checked days = checkedDays(days_->text().toStdU16String());
        if (days.message)
            message(load(days.message));
        // Converts to the stored unit: 30 days become 2592000 seconds.
        after = days.value * kDay;
    } else if (asNeeded_->isChecked()) {
        after = 0;
    }
    const long retentionWritten = key_.setDword("Retention", after);
    if (before != after) {
        if (retentionWritten == kv::registry::ERROR_SUCCESS)
            lines.push_back(formatPercentS(load(kIdsAuditChange),
                                           {load(kIdsLabelRetention), retentionText(before), retentionText(after)}));
        else
            failure = retentionWritten;
    }

    // The page shows what was applied.
    const bool wasLoaded = std::exchange(loaded_, false);
    maxSize_->setText(QString::number(storedMaxSize_ / 1024));
    if (olderThan_->isChecked())
        days_->setText(QString::number(after / kDay));
    loaded_ = wasLoaded;

    // Comes before the failure check, so settings that were written are audited even when another
    // one failed.
    if (!lines.empty()) {
        std::u16string text = formatPercentS(load(kIdsAuditHeader), {name});
        for (std::size_t i = 0; i < lines.size(); ++i)
            text += (i ? u"\r\n" : u"") + lines[i];
        audit_(text);
    }
    // On failure the page stays marked as changed, so the user can apply again.
    if (failure != kv::registry::ERROR_SUCCESS) {
        message(formatPercentS(load(kIdsSaveFailed), {decimal(failure)}), kMbOk | kMbIconExclamation);
        return E_FAIL;
    }
    setDirty(false);
    return S_OK;
}

HRESULT CQvxNativeLogPPG::Help(LPCOLESTR)
{
    const std::u16string base = load(kIdsHelpFile);
    if (base.empty())
        return E_OUTOFMEMORY;
    BSTR path = nullptr;
    const HRESULT hr = ObHelpFilePath(base.c_str(), &path, u".chm");
    // The path is copied into a string of its own, because the BSTR is freed right after.
    // SysFreeString accepts null, so the failure path needs no separate branch.
    if (SUCCEEDED(hr))
        kv::ui::helpService()->showHelp(std::u16string(path, SysStringLen(path)), info_.helpContext);
    SysFreeString(path);
    return hr;
}

}  // namespace kv::diagnostics::native
