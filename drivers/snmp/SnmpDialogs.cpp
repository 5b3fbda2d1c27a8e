/*
 * Builds and runs four dialogs of the driver: two for serving BOOTP to a module, one for the
 * module's address and one for this computer's own. CreateView makes a QDialog without a parent,
 * and DoModal runs it inside drivers::runDialog and deletes it afterwards. The handlers write into
 * the C++ object that made the view, so that object must outlive the view, and callers read the
 * outcome from its members. The BOOTP wait differs in that its view starts the server and is
 * closed by the server's report.
 */
#include "drivers/snmp/SnmpDialogs.h"

#include "drivers/common/DialogHost.h"
#include "drivers/common/NvsDriver.h"
#include "platform/dynlib/Library.h"
#include "platform/text/Utf.h"
#include "platform/ui/HelpService.h"
#include "platform/ui/QtPromptService.h"

#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>
#include <mutex>

namespace kv::snmpdrv {

namespace {

std::mutex hooksMutex;
std::shared_ptr<ui::PromptService> prompts;

QPushButton* button(QDialog* dialog, const char* id, const char* label, QLayout* layout)
{
    auto* b = new QPushButton(QString::fromUtf8(label), dialog);
    b->setObjectName(id);
    // Push buttons in a QDialog are auto-default unless told otherwise, so Enter would press the
    // focused one. With this off, Enter goes to the button the dialog marks as default.
    b->setAutoDefault(false);
    layout->addWidget(b);
    return b;
}

// Uses the service from setDialogPrompts, or else the GUI's. The pointer is copied under the lock
// and used after it, so an open box neither blocks setDialogPrompts nor loses its service when
// another is set.
void showBox(const char* message)
{
    std::shared_ptr<ui::PromptService> service;
    {
        std::lock_guard lock(hooksMutex);
        service = prompts;
    }
    if (!service)
        service = ui::guiPromptService();
    if (service)
        service->show({kv::text::utf8ToUtf16(message), u"TK_SNMP", NVS_MB_OK | NVS_MB_ICONEXCLAMATION, 0, 0, {}});
}

// The driver's help file is the library's path with the extension .HLP.
void openHelp(std::uint32_t context)
{
    // The address of this very function picks the library that holds the driver, not the program
    // that loaded it.
    const auto library = dynlib::modulePathOf(reinterpret_cast<const void*>(&openHelp));
    if (!library)
        return;
    std::filesystem::path file = *library;
    file.replace_extension(".HLP");
    ui::helpService()->showHelp(file.u16string(), context);
}

}  // namespace

void setDialogPrompts(std::shared_ptr<ui::PromptService> service)
{
    std::lock_guard lock(hooksMutex);
    prompts = std::move(service);
}

// --- 129 -------------------------------------------------------------------------------

QDialog* CBootpAddressDlg::CreateView()
{
    auto* dialog = new QDialog;
    dialog->setObjectName(kDialogId);
    dialog->setWindowTitle(QString::fromStdString(caption_.empty() ? "TK_SNMP - BOOTP Server?" : caption_));
    auto* layout = new QVBoxLayout(dialog);
    auto* note = new QLabel(QString::fromStdString(
                                text_.empty() ? "Could not find the host on the network.  This machine will now attempt "
                                                "to act as a BOOTP server for this IP address.  Enter the hardware "
                                                "address of the module below, or cancel to re-enter the IP address."
                                              : text_),
                            dialog);
    note->setObjectName("1004");
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* edit = new QLineEdit(QString::fromStdString(hardwareAddress), dialog);
    edit->setObjectName("1000");
    layout->addWidget(edit);
    auto* row = new QHBoxLayout;
    layout->addLayout(row);
    QPushButton* ok = button(dialog, "1", "OK", row);
    ok->setDefault(true);
    QPushButton* cancel = button(dialog, "2", "Cancel", row);
    QPushButton* help = button(dialog, "129", "Help", row);
    // The six characters after "0000BC" are the module's own.
    edit->setFocus();
    edit->setSelection(6, 6);

    QObject::connect(ok, &QPushButton::clicked, dialog, [this, dialog, edit] {
        const std::string typed = edit->text().toStdString();
        if (typed.size() != 12) {
            showBox("The hardware address must be 12 characters long, as shown on the label of the target module.");
            return;
        }
        // Stops at the first byte that is not a hex digit and selects it for retyping: in
        // "0000BG123456" that is index 5. Everything before it is ASCII, so the byte index is also
        // the character position in the edit field.
        for (std::size_t i = 0; i < typed.size(); ++i) {
            if (!std::isxdigit(static_cast<unsigned char>(typed[i]))) {
                edit->setSelection(static_cast<int>(i), 1);
                edit->setFocus();
                showBox("The hardware address can only consist of hex characters (0-9 and a-f) as shown on the label "
                        "on the target module.");
                return;
            }
        }
        // Stored only here, so a cancelled dialog leaves the address as it was.
        hardwareAddress = typed;
        dialog->accept();
    });
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(help, &QPushButton::clicked, dialog, [] { openHelp(kHelpBootpAddress); });
    return dialog;
}

int CBootpAddressDlg::DoModal()
{
    return drivers::runDialog(kDialogId, [this] {
        std::unique_ptr<QDialog> dialog(CreateView());
        return dialog->exec() == QDialog::Accepted ? NVS_IDOK : NVS_IDCANCEL;
    });
}

// --- 130 -------------------------------------------------------------------------------

CBootpServerDlg::CBootpServerDlg(snmp::BootpServer& server, snmp::BootpSettings settings, std::string host,
                                 std::string hardwareAddress)
    : server_(server), settings_(settings), host_(std::move(host)), hardwareAddress_(std::move(hardwareAddress))
{
}

// The result is reset before the server starts, because a report may come as soon as it runs and a
// later reset would wipe that out.
void CBootpServerDlg::start(std::function<void(int)> report)
{
    result = kBootpCancelledResult;
    server_.StartBootpServer(std::move(report), host_, hardwareAddress_, settings_);
}

QDialog* CBootpServerDlg::CreateView()
{
    auto* dialog = new QDialog;
    dialog->setObjectName(kDialogId);
    dialog->setWindowTitle("TK_SNMP - BOOTP Server Running");
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(new QLabel("Waiting for BOOTP request from hardware address:", dialog));
    auto* hardware = new QLabel(QString::fromStdString(hardwareAddress_), dialog);
    hardware->setObjectName("1001");
    layout->addWidget(hardware);
    layout->addWidget(new QLabel("Providing IP address:", dialog));
    auto* host = new QLabel(QString::fromStdString(host_), dialog);
    host->setObjectName("1002");
    layout->addWidget(host);
    QPushButton* cancel = button(dialog, "2", "Cancel", layout);
    QObject::connect(cancel, &QPushButton::clicked, dialog, [this, dialog] {
        // This value means that no report has come, so the server may still be waiting and has to
        // be stopped. When a report with another result clicks the button, the stop is skipped.
        if (result == kBootpCancelledResult)
            server_.StopBootpServer();  // the user ended the wait
        dialog->reject();
    });
    // The server reports on its own thread; the answer reaches the dialog as a queued call,
    // which keeps the result and closes the dialog like its Cancel button.
    QPointer<QDialog> guard(dialog);
    // Started last, when every widget exists, since a report may come at once. The queued call is
    // bound to the dialog, so Qt drops it if the dialog is destroyed first, and the cancel pointer
    // is then not used.
    start([this, guard, cancel](int reported) {
        QMetaObject::invokeMethod(
            guard.data(),
            [this, reported, cancel] {
                // Must be set before the click, whose handler reads it.
                result = reported;
                cancel->click();
            },
            Qt::QueuedConnection);
    });
    return dialog;
}

int CBootpServerDlg::DoModal()
{
    result = kBootpCancelledResult;
    const int button = drivers::runDialog(kDialogId, [this] {
        std::unique_ptr<QDialog> dialog(CreateView());
        // Escape or closing the window ends exec without running the Cancel handler, so the stop
        // below covers those ways out too.
        dialog->exec();
        // The server's thread has ended or is stopped here, so no report outlives the view.
        server_.StopBootpServer();
        return NVS_IDCANCEL;
    });
    (void)button;
    // The answer comes from result and not from how the dialog closed, since a report also closes
    // it by way of Cancel. NVS_IDOK thus means that the server reported something else than a
    // cancel, and result says what.
    return result == kBootpCancelledResult ? NVS_IDCANCEL : NVS_IDOK;
}

// --- 134 -------------------------------------------------------------------------------

CEnterAddressDlg::CEnterAddressDlg(std::vector<std::string> addresses, Identify identify)
    : addresses_(std::move(addresses)), identify_(std::move(identify))
{
    // The first address is the preset. At most 50 bytes are kept, both here and in the OK handler.
    address = addresses_.empty() ? std::string() : addresses_.front().substr(0, 50);
}

QDialog* CEnterAddressDlg::CreateView()
{
    auto* dialog = new QDialog;
    dialog->setObjectName(kDialogId);
    dialog->setWindowTitle("TK_SNMP.DLL - Enter IP Address");
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(new QLabel("Enter the IP address of the target module (name or dot notation):", dialog));
    auto* combo = new QComboBox(dialog);
    combo->setObjectName("1008");
    combo->setEditable(true);
    for (const std::string& a : addresses_)
        combo->addItem(QString::fromStdString(a));
    combo->setCurrentIndex(addresses_.empty() ? -1 : 0);
    layout->addWidget(combo);
    auto* row = new QHBoxLayout;
    layout->addLayout(row);
    QPushButton* getInfo = button(dialog, "1006", "&Get Info", row);
    QPushButton* ok = button(dialog, "1", "OK", row);
    ok->setDefault(true);
    QPushButton* cancel = button(dialog, "2", "Cancel", row);
    QPushButton* help = button(dialog, "1005", "&Help", row);
    auto* group = new QGroupBox("Device Identification", dialog);
    auto* groupLayout = new QVBoxLayout(group);
    auto* list = new QListWidget(group);
    list->setObjectName("1007");
    groupLayout->addWidget(list);
    layout->addWidget(group);

    // Get Info and OK need some text to work on. This is run once by hand, as the signals come
    // only with later changes, so an empty address list starts with both disabled.
    auto update = [combo, getInfo, ok] {
        const bool filled = !combo->currentText().isEmpty();
        getInfo->setEnabled(filled);
        ok->setEnabled(filled);
    };
    update();
    QObject::connect(combo, &QComboBox::editTextChanged, dialog, update);
    QObject::connect(combo, &QComboBox::currentTextChanged, dialog, update);
    // identify_ runs right in this handler, so the dialog does not respond until it returns. It
    // must hold a callable, as calling an empty std::function throws.
    QObject::connect(getInfo, &QPushButton::clicked, dialog, [this, combo, list, dialog] {
        dialog->setCursor(Qt::WaitCursor);
        std::vector<std::string> lines;
        // A nonzero answer counts as failure. The loop below leaves out the first two lines, so
        // the message sits at index 2 to become the one entry shown; likewise five lines from
        // identify_ give three entries.
        if (identify_(combo->currentText().toStdString(), lines) != 0)
            lines = {"", "", "<Error acquiring device info>"};
        dialog->unsetCursor();
        list->clear();
        for (std::size_t i = 2; i < lines.size(); ++i)
            list->addItem(QString::fromStdString(lines[i]));
    });
    QObject::connect(ok, &QPushButton::clicked, dialog, [this, combo, dialog] {
        address = combo->currentText().toStdString().substr(0, 50);
        dialog->accept();
    });
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(help, &QPushButton::clicked, dialog, [] { openHelp(kHelpEnterAddress); });
    return dialog;
}

int CEnterAddressDlg::DoModal()
{
    return drivers::runDialog(kDialogId, [this] {
        std::unique_ptr<QDialog> dialog(CreateView());
        return dialog->exec() == QDialog::Accepted ? NVS_IDOK : NVS_IDCANCEL;
    });
}

// --- 135 -------------------------------------------------------------------------------

CSelectInterfaceDlg::CSelectInterfaceDlg(std::vector<std::string> addresses) : addresses_(std::move(addresses))
{
    // At most four addresses are offered. The cut comes before a view is made, so list rows and
    // addresses_ share the same indices.
    if (addresses_.size() > 4)
        addresses_.resize(4);
    address = addresses_.empty() ? std::string() : addresses_.front();
}

QDialog* CSelectInterfaceDlg::CreateView()
{
    auto* dialog = new QDialog;
    dialog->setObjectName(kDialogId);
    dialog->setWindowTitle("Select IP address of Ethernet interface to use for update");
    auto* layout = new QVBoxLayout(dialog);
    auto* list = new QListWidget(dialog);
    list->setObjectName("1009");
    for (const std::string& a : addresses_)
        list->addItem(QString::fromStdString(a));
    if (list->count() > 0)
        list->setCurrentRow(0);
    layout->addWidget(list);
    auto* row = new QHBoxLayout;
    layout->addLayout(row);
    QPushButton* ok = button(dialog, "1", "OK", row);
    ok->setDefault(true);
    QPushButton* cancel = button(dialog, "2", "Cancel", row);
    auto accept = [this, list, dialog] {
        // currentRow is -1 when nothing is selected, as with an empty list. The dialog is then
        // still accepted, and address keeps the value it had.
        if (list->currentRow() >= 0)
            address = addresses_[static_cast<std::size_t>(list->currentRow())];
        dialog->accept();
    };
    QObject::connect(ok, &QPushButton::clicked, dialog, accept);
    QObject::connect(list, &QListWidget::itemDoubleClicked, dialog, accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return dialog;
}

// The constructor already puts the first choice into address, so it is filled even after Cancel
// and the caller has to go by the answer returned here.
int CSelectInterfaceDlg::DoModal()
{
    return drivers::runDialog(kDialogId, [this] {
        std::unique_ptr<QDialog> dialog(CreateView());
        return dialog->exec() == QDialog::Accepted ? NVS_IDOK : NVS_IDCANCEL;
    });
}

}  // namespace kv::snmpdrv
