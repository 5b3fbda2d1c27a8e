/*
 * Builds each dialog on the stack, runs it through the given prompter and reads the answer from
 * the dialog's widgets afterwards. The two file dialogs share one reading step, while the computer
 * browser is assembled by hand. Answers are checked after the run as well, because the prompter
 * decides how a dialog ends.
 */
#include "platform/ui/StandardDialogs.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <unistd.h>

namespace kv::ui {

namespace {

// An accepted dialog with no selection or an empty first path counts as cancelled.
std::optional<QString> chosenFile(DialogPrompter& dialogs, QFileDialog& dialog)
{
    if (dialogs.exec(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty() ||
        dialog.selectedFiles().front().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().front();
}

QString hostName()
{
    // The zeroed buffer and the length one short of it keep the name terminated, even if the call
    // fails or truncates.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return QString::fromLocal8Bit(host);
}

}  // namespace

std::optional<QString> browseForFolder(DialogPrompter& dialogs, QWidget* parent, const QString& title,
                                       const QString& start)
{
    QFileDialog dialog(parent, title, start);
    dialog.setObjectName(kBrowseForFolderDialog);
    // Qt's own dialog keeps its widgets and selection within reach of a prompter's handler.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setFileMode(QFileDialog::Directory);
    return chosenFile(dialogs, dialog);
}

std::optional<QString> saveFileName(DialogPrompter& dialogs, QWidget* parent, const SaveFileRequest& request)
{
    QFileDialog dialog(parent, request.title, request.folder);
    dialog.setObjectName(kSaveFileDialog);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(request.filters);
    dialog.setDefaultSuffix(request.defaultSuffix);
    const auto file = chosenFile(dialogs, dialog);
    // A path whose folder is missing gives the same empty result as a cancel.
    if (!file || !QFileInfo(*file).absoluteDir().exists())
        return std::nullopt;
    return file;
}

bool isComputerName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]{0,252})$"));
    return name.size() <= 253 && pattern.match(name).hasMatch();
}

std::optional<QString> browseForComputer(DialogPrompter& dialogs, QWidget* parent, const QString& title)
{
    QDialog dialog(parent);
    dialog.setObjectName(kBrowseForComputerDialog);
    dialog.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&dialog);
    auto* list = new QListWidget(&dialog);
    list->setObjectName("computers");
    list->addItem(hostName());
    auto* label = new QLabel(QObject::tr("Computer:"), &dialog);
    auto* edit = new QLineEdit(&dialog);
    edit->setObjectName("computer");
    edit->setMaxLength(253);
    label->setBuddy(edit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    layout->addWidget(list);
    layout->addWidget(label);
    layout->addWidget(edit);
    layout->addWidget(buttons);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setObjectName("1");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
    // The edit starts empty and has sent no textChanged yet, so OK is disabled by hand.
    ok->setEnabled(false);
    // Picking a row only fills the edit, which then enables OK; the answer is read from the edit
    // alone.
    QObject::connect(list, &QListWidget::currentTextChanged, edit, &QLineEdit::setText);
    QObject::connect(edit, &QLineEdit::textChanged, ok,
                     [ok](const QString& text) { ok->setEnabled(isComputerName(text.trimmed())); });
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // Checked again because a handler can accept the dialog without pressing OK.
    if (dialogs.exec(dialog) != QDialog::Accepted || !isComputerName(edit->text().trimmed()))
        return std::nullopt;
    return edit->text().trimmed();
}

}  // namespace kv::ui
