/*
 * Builds the data source dialog, runs it through a dialog prompter and copies its fields into a
 * DataSourceSpec, which then goes to WriteDataSource. CreateDataSource drives that path and leaves
 * at most one error record in a thread-local list, which InstallerError reads. The list is emptied
 * when CreateDataSource starts, so an error has to be fetched on the same thread before the next
 * call.
 */
#include "platform/odbcinst/DataSourceWizard.h"

#include "platform/ui/ProcessPrompts.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kv::odbcinst {

namespace {

QString qs(std::u16string_view text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }
std::u16string u16(const QString& text) { return text.toStdU16String(); }

struct InstallerErrorRecord {
    std::uint32_t code;
    std::u16string message;
};

// The errors of the thread's last CreateDataSource.
thread_local std::vector<InstallerErrorRecord> lastErrors;

}  // namespace

// `spec` goes both ways: its kind, name and description prefill the dialog, while its driver and
// attributes are not shown, only overwritten on acceptance. A cancelled dialog leaves it
// untouched.
bool RunDataSourceWizard(kv::ui::DialogPrompter& dialogs, QWidget* parent, DataSourceSpec& spec)
{
    // The dialog is on the stack and owns its controls as children, so the raw pointers below stay
    // valid after exec() and are freed on return.
    QDialog dialog(parent);
    dialog.setObjectName(kCreateDataSourceDialog);
    dialog.setWindowTitle(QStringLiteral("Create New Data Source"));

    auto* system = new QRadioButton(QStringLiteral("&System data source (this computer)"), &dialog);
    system->setObjectName("kindSystem");
    system->setChecked(spec.kind == DataSourceSpec::Kind::System);
    auto* file = new QRadioButton(QStringLiteral("&File data source"), &dialog);
    file->setObjectName("kindFile");
    file->setChecked(spec.kind == DataSourceSpec::Kind::File);
    auto* drivers = new QListWidget(&dialog);
    drivers->setObjectName("driver");
    for (const std::u16string& driver : InstalledDrivers())
        drivers->addItem(qs(driver));
    // Preselecting the first driver means that accepting at once still names one; with no drivers
    // installed the spec's driver ends up empty.
    if (drivers->count() > 0)
        drivers->setCurrentRow(0);
    auto* name = new QLineEdit(qs(spec.name), &dialog);
    name->setObjectName("name");
    auto* description = new QLineEdit(qs(spec.description), &dialog);
    description->setObjectName("description");
    auto* attributes = new QPlainTextEdit(&dialog);
    attributes->setObjectName("attributes");
    attributes->setPlaceholderText(QStringLiteral("Database=/path/to/file"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

    auto* kinds = new QHBoxLayout;
    kinds->addWidget(system);
    kinds->addWidget(file);
    kinds->addStretch(1);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&Driver:"), drivers);
    form->addRow(QStringLiteral("&Name:"), name);
    form->addRow(QStringLiteral("D&escription:"), description);
    form->addRow(QStringLiteral("&Keywords:"), attributes);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(kinds);
    layout->addLayout(form, 1);
    layout->addWidget(buttons);
    dialog.resize(420, 360);

    if (dialogs.exec(dialog) != QDialog::Accepted)
        return false;
    spec.kind = file->isChecked() ? DataSourceSpec::Kind::File : DataSourceSpec::Kind::System;
    spec.driver = drivers->currentItem() ? u16(drivers->currentItem()->text()) : std::u16string();
    spec.name = u16(name->text().trimmed());
    spec.description = u16(description->text());
    spec.attributes.clear();
    // Blank lines are dropped and the rest trimmed: "Database=/tmp/a.db", an empty line and "
    // Timeout=3000" give two attributes. The "KEY=value" form is not checked here but left to
    // WriteDataSource.
    for (const QString& line : attributes->toPlainText().split(u'\n', Qt::SkipEmptyParts)) {
        if (!line.trimmed().isEmpty())
            spec.attributes.push_back(u16(line.trimmed()));
    }
    return true;
}

bool CreateDataSource(QWidget* parent, std::u16string_view name)
{
    lastErrors.clear();
    const auto dialogs = kv::ui::processDialogPrompter();
    if (!dialogs) {
        lastErrors.push_back({kErrorGeneral, u"No dialog can be shown."});
        return false;
    }
    DataSourceSpec spec;
    spec.name = name;
    if (!RunDataSourceWizard(*dialogs, parent, spec)) {
        lastErrors.push_back({kErrorUserCanceled, u"Cancelled."});
        return false;
    }
    InstallerErrorRecord error{};
    if (!WriteDataSource(spec, error.code, error.message)) {
        lastErrors.push_back(std::move(error));
        return false;
    }
    return true;
}

bool InstallerError(int record, std::uint32_t& errorCode, std::u16string& message)
{
    // Records count from 1, so after one failure record 1 is served and record 2 refused. Testing
    // for values below 1 first keeps a negative number from becoming a huge index in the cast. The
    // out parameters stay as they were on false.
    if (record < 1 || static_cast<std::size_t>(record) > lastErrors.size())
        return false;
    errorCode = lastErrors[static_cast<std::size_t>(record) - 1].code;
    message = lastErrors[static_cast<std::size_t>(record) - 1].message;
    return true;
}

}  // namespace kv::odbcinst
