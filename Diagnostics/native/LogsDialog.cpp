/*
 * Shows the list of computers held in a reader settings text and lets the user add and remove
 * entries. CLogsDialog turns the text into names with computersOfSettings, edits them only in the
 * list widget, and on OK builds a new text with readerSettingsText. Its Add button runs a
 * CAddComputerDialog on top of it and takes over the computer typed there. Both dialogs are built
 * afresh in each DoModal and run through the caller's DialogPrompter, and their members change
 * only on OK.
 */
#include "Diagnostics/native/LogsDialog.h"

#include "Diagnostics/native/QvxNativeLog.h"
#include "platform/ui/StandardDialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace kv::diagnostics::native {

namespace {

constexpr int kMaxNameChars = 259;

std::u16string trimmed(std::u16string_view text)
{
    const auto first = text.find_first_not_of(u" \t\r\n");
    // Blank text has to leave here, since substr with npos as its start would throw.
    if (first == std::u16string_view::npos)
        return {};
    const auto last = text.find_last_not_of(u" \t\r\n");
    return std::u16string(text.substr(first, last - first + 1));
}

std::u16string xmlEscaped(std::u16string_view text)
{
    std::u16string out;
    for (const char16_t c : text) {
        // Each character is looked at once, so the ampersand of an entity just written is not
        // escaped again.
        switch (c) {
        case u'&':
            out += u"&amp;";
            break;
        case u'<':
            out += u"&lt;";
            break;
        case u'>':
            out += u"&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

QPushButton* button(QDialog& dialog, const char* id, const QString& label)
{
    auto* b = new QPushButton(label, &dialog);
    b->setObjectName(id);
    // In a QDialog a push button is auto-default unless told otherwise; turning that off keeps
    // Enter from pressing these buttons in place of OK.
    b->setAutoDefault(false);
    return b;
}

// OK (1) and Cancel (2) below a dialog.
QDialogButtonBox* okCancel(QDialog& dialog)
{
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    return buttons;
}

}  // namespace

std::vector<std::u16string> computersOfSettings(std::u16string_view text)
{
    std::vector<std::u16string> computers;
    // An entry "PC7\ObDiag" with its quotes is trimmed, loses its first and last characters and is
    // cut at the backslash, giving PC7. Every entry yields one element, so duplicates and empty
    // names are kept.
    for (const std::u16string& entry : readerSettingsEntries(text)) {
        std::u16string computer = trimmed(entry);
        // The quotes around the entry.
        computer = computer.size() >= 2 ? computer.substr(1, computer.size() - 2) : std::u16string();
        // An entry without a backslash is taken whole as the computer.
        if (const auto slash = computer.find(u'\\'); slash != std::u16string::npos)
            computer.resize(slash);
        computers.push_back(std::move(computer));
    }
    return computers;
}

// The inverse of computersOfSettings for the names; the log part that function drops is written as
// ObDiag for every computer. An empty list still gives the opening and closing lines.
std::u16string readerSettingsText(const std::vector<std::u16string>& computers)
{
    std::u16string text = u"<Logs>\r\n";
    for (const auto& computer : computers)
        text += u"    <Log>\"" + xmlEscaped(computer) + u"\\ObDiag\"</Log>\r\n";
    return text + u"</Logs>\r\n";
}

// The members `computer` and `log` are both input and output: they fill the edits at the start and
// receive their texts on OK.
int CAddComputerDialog::DoModal(kv::ui::DialogPrompter& dialogs, QWidget* parent)
{
    QDialog dialog(parent);
    dialog.setObjectName(kDialogId);
    dialog.setWindowTitle(QObject::tr("Add Computer"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* form = new QFormLayout;
    auto* computerRow = new QHBoxLayout;
    auto* computerEdit = new QLineEdit(QString::fromStdU16String(computer), &dialog);
    computerEdit->setObjectName("215");
    computerEdit->setMaxLength(kMaxNameChars);
    computerEdit->setMinimumWidth(220);
    QPushButton* browse = button(dialog, "219", QObject::tr("&Browse..."));
    computerRow->addWidget(computerEdit);
    computerRow->addWidget(browse);
    auto* logEdit = new QLineEdit(QString::fromStdU16String(log.empty() ? u"ObDiag" : log), &dialog);
    logEdit->setObjectName("217");
    logEdit->setMaxLength(kMaxNameChars);
    auto* computerLabel = new QLabel(QObject::tr("&Computer:"), &dialog);
    computerLabel->setBuddy(computerEdit);
    form->addRow(computerLabel, computerRow);
    form->addRow(QObject::tr("&Log:"), logEdit);
    layout->addLayout(form);
    layout->addWidget(okCancel(dialog));
    // The references captured here stay valid because the dialog runs and ends inside this call. A
    // browse that gives no computer leaves the typed text alone.
    QObject::connect(browse, &QPushButton::clicked, &dialog, [&dialogs, &dialog, computerEdit] {
        if (const auto chosen = kv::ui::browseForComputer(dialogs, &dialog, QObject::tr("Select Computer")))
            computerEdit->setText(*chosen);
    });
    // Leaving before the assignments keeps both members as the caller set them on Cancel.
    if (dialogs.exec(dialog) != QDialog::Accepted)
        return 2;
    computer = computerEdit->text().left(kMaxNameChars).toStdU16String();
    log = logEdit->text().left(kMaxNameChars).toStdU16String();
    return 1;
}

int CLogsDialog::DoModal(kv::ui::DialogPrompter& dialogs, QWidget* parent)
{
    QDialog dialog(parent);
    dialog.setObjectName(kDialogId);
    dialog.setWindowTitle(QObject::tr("Event Logs"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QObject::tr("Show the event logs of these computers:"), &dialog));
    auto* row = new QHBoxLayout;
    auto* list = new QListWidget(&dialog);
    list->setObjectName("218");
    // The widget works on copies of the names, so settings_ stays as it was until OK.
    for (const auto& computer : computersOfSettings(settings_))
        list->addItem(QString::fromStdU16String(computer));
    auto* side = new QVBoxLayout;
    QPushButton* add = button(dialog, "3", QObject::tr("&Add..."));
    QPushButton* remove = button(dialog, "4", QObject::tr("&Remove"));
    side->addWidget(add);
    side->addWidget(remove);
    side->addStretch();
    row->addWidget(list);
    row->addLayout(side);
    layout->addLayout(row);
    layout->addWidget(okCancel(dialog));
    QObject::connect(add, &QPushButton::clicked, &dialog, [&dialogs, &dialog, list] {
        // A new object for each click, so the edit starts empty. The name is appended as typed,
        // without a comparison with those already listed.
        CAddComputerDialog adding;
        if (adding.DoModal(dialogs, &dialog) == 1)
            list->addItem(QString::fromStdU16String(adding.computer));
    });
    QObject::connect(remove, &QPushButton::clicked, &dialog, [list] {
        // The current item is null in an empty list and may also be current without being
        // selected; neither case removes anything. Deleting a QListWidgetItem also takes it out of
        // its list.
        if (QListWidgetItem* item = list->currentItem(); item && item->isSelected())
            delete item;
    });
    if (dialogs.exec(dialog) != QDialog::Accepted)
        return 2;
    std::vector<std::u16string> computers;
    // The names are written in list order, with added ones at the end.
    for (int i = 0; i < list->count(); ++i)
        computers.push_back(list->item(i)->text().toStdU16String());
    settings_ = readerSettingsText(computers);
    return 1;
}

}  // namespace kv::diagnostics::native
