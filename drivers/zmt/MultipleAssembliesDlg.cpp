/*
 * Shows the list of assemblies and turns the user's choice into an index. DoModal trims the
 * entries, then has the dialog host build and run the view. The view writes the selection back
 * only on OK, so a cancelled dialog leaves it at 0.
 */
#include "drivers/zmt/MultipleAssembliesDlg.h"

#include "drivers/common/DialogHost.h"
#include "drivers/zmt/ZmtStrings.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace {

QString text(std::uint32_t id)
{
    return QString::fromStdString(kv::zmt::message(id));
}

}  // namespace

QDialog* CMultipleAssembliesDlg::CreateView()
{
    auto* dialog = new QDialog;
    dialog->setObjectName(kDialogId);
    dialog->setWindowTitle(text(kv::zmt::kTextAssembliesCaption));
    auto* layout = new QVBoxLayout(dialog);
    auto* prompt = new QLabel(text(kv::zmt::kTextAssembliesPrompt), dialog);
    prompt->setWordWrap(true);
    layout->addWidget(prompt);

    auto* list = new QListWidget(dialog);
    list->setObjectName("1002");
    for (const Entry& entry : entries)
        list->addItem(QString::fromStdString(entry.name));
    // An empty list has no row to select; its current row stays -1, which the OK handler ignores.
    if (list->count() > 0)
        list->setCurrentRow(0);
    layout->addWidget(list);

    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* ok = buttons->addButton(text(kv::zmt::kTextOk), QDialogButtonBox::AcceptRole);
    ok->setObjectName("1");
    QPushButton* cancel = buttons->addButton(text(kv::zmt::kTextCancel), QDialogButtonBox::RejectRole);
    cancel->setObjectName("2");
    layout->addWidget(buttons);
    // The handler captures this, so the object must outlive the view.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [this, dialog, list] {
        if (list->currentRow() >= 0)
            selected = static_cast<std::size_t>(list->currentRow());
        dialog->accept();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return dialog;
}

int CMultipleAssembliesDlg::DoModal()
{
    // The surplus is cut from the caller's own vector, not from a copy.
    if (entries.size() > kMaxEntries)
        entries.resize(kMaxEntries);
    selected = 0;
    const int button = kv::drivers::runDialog(kDialogId, [this] {
        std::unique_ptr<QDialog> dialog(CreateView());
        return dialog->exec() == QDialog::Accepted ? 1 : 2;
    });
    // With no entries the index is still 0, so a caller must check for an empty vector before
    // using it.
    if (selected >= entries.size())
        selected = 0;
    return button;
}
