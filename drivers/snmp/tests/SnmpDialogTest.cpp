// The driver's dialogs offscreen: their validation and choices, the BOOTP server dialog,
// and the driver's flows that ask through them (a module without an address, the hardware
// address to burn, the interface choice), also from a run thread.
#include "drivers/common/DialogHost.h"
#include "drivers/snmp/HostAddress.h"
#include "drivers/snmp/SnmpDialogs.h"
#include "drivers/snmp/SnmpDriver.h"
#include "drivers/snmp/SnmpStrings.h"
#include "drivers/snmp/tests/SnmpDriverRig.h"
// After the rigs: Qt defines keywords that the rigs use as names.
#include "drivers/common/tests/OffscreenDialogs.h"
#include "platform/com/qt/QtDispatcher.h"
#include "platform/text/Utf.h"
#include "platform/ui/HelpService.h"
#include "platform/ui/ScriptedPromptService.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

namespace kv::snmpdrv {
namespace {

using drivers::testing::click;
using drivers::testing::driveWhenShown;
using drivers::testing::DriveDialog;
using drivers::testing::offscreenApplication;
using testing::InfoLists;
using testing::Rig;
namespace oid = snmpmodule::oid;

using Drive = DriveDialog;

// Runs each dialog on the GUI thread (through a dispatcher when asked from another thread)
// and lets the script for its id work it once it is shown; a dialog without a script is
// cancelled. Records the ids and whether each ran on the GUI thread.
class OffscreenDialogs final : public drivers::DialogHost {
public:
    // Puts the test's services in place for the whole process; the application comes first because
    // Qt needs it before a widget can be made. The destructor takes them out again, so that no
    // dialog in a later test reaches this object.
    OffscreenDialogs()
    {
        offscreenApplication();
        drivers::setDialogHost(this);
        setDialogPrompts(prompts);
        ui::setHelpService(help);
    }
    ~OffscreenDialogs() override
    {
        drivers::setDialogHost(nullptr);
        setDialogPrompts(nullptr);
        ui::setHelpService(nullptr);
    }
    // Scripts for one id form a queue: each is used once, in the order in which they were added.
    void script(const std::string& id, Drive drive) { scripts_[id].push_back(std::move(drive)); }

    // The driver hands over a dialog's id and the function that shows it, and gets back the button
    // that ended it. show is captured by reference, which relies on onGui having finished before
    // run returns, on either path.
    int run(std::string_view dialog, const std::function<int()>& show) override
    {
        auto onGui = [this, id = std::string(dialog), &show] {
            Drive drive;
            // Looking up an id that has no scripts makes an empty queue and leaves drive empty,
            // the case in which the dialog is cancelled.
            if (auto& queue = scripts_[id]; !queue.empty()) {
                drive = queue.front();
                queue.erase(queue.begin());
            }
            asked.push_back(id);
            onGuiThread.push_back(QThread::currentThread() == offscreenApplication().thread());
            // Has to be arranged before show(), which does not return until the dialog is closed.
            driveWhenShown(id, drive);
            return show();
        };
        if (QThread::currentThread() == offscreenApplication().thread())
            return onGui();
        // Stands as the result if the call to the GUI thread does not get to run the dialog.
        int button = NVS_IDCANCEL;
        gui->call([&] {
            button = onGui();
            return S_OK;
        });
        return button;
    }

    std::shared_ptr<ui::ScriptedPromptService> prompts = std::make_shared<ui::ScriptedPromptService>();
    // Help asked for: the driver's help file (the library's path with .HLP) at a context.
    class RecordingHelp final : public ui::HelpService {
    public:
        void showHelp(const std::u16string& file, DWORD context) override
        {
            EXPECT_TRUE(file.ends_with(u".HLP")) << kv::text::utf16ToUtf8(file);
            contexts.push_back(context);
        }
        std::vector<std::uint32_t> contexts;
    };
    std::shared_ptr<RecordingHelp> help = std::make_shared<RecordingHelp>();
    std::vector<std::string> asked;
    std::vector<bool> onGuiThread;
    std::unique_ptr<com::QtDispatcher> gui = std::make_unique<com::QtDispatcher>();

private:
    std::map<std::string, std::vector<Drive>> scripts_;
};

// The controls are found by object names that are their numbers: 1000 is the address field and 1
// is OK. The text is copied into the script, which runs later, when the caller's string may be
// gone.
Drive typeHardwareAddress(const std::string& text)
{
    return [text](QDialog& d) {
        d.findChild<QLineEdit*>("1000")->setText(QString::fromStdString(text));
        click(d, "1");
    };
}

// Lets the dialog wait for its server's answer.
const Drive kWait = [](QDialog&) {};

// Scripts OK for each of `times` interface choices, where this computer offers a choice.
void acceptInterfaceChoice(OffscreenDialogs& dialogs, int times)
{
    if (snmp::AddressChoices(in_addr{htonl(INADDR_LOOPBACK)}).size() < 2)
        return;
    for (int i = 0; i < times; ++i)
        dialogs.script("135", [](QDialog& d) { click(d, "1"); });
}

// Runs `work` on a thread of its own while this (GUI) thread serves the dialogs.
template <typename F>
auto onRunThread(F work)
{
    decltype(work()) result{};
    QEventLoop loop;
    std::thread run([&] {
        result = work();
        // Queued, so the quit waits in the event queue if the work ends before loop.exec() has
        // started; a direct quit() at that moment would be lost and the loop would never end.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    run.join();
    return result;
}

std::vector<std::string> boxTexts(const ui::ScriptedPromptService& prompts)
{
    std::vector<std::string> texts;
    for (const auto& box : prompts.shown())
        texts.emplace_back(box.text.begin(), box.text.end());
    return texts;
}

// --- The dialogs alone -------------------------------------------------------------------

TEST(SnmpDialogs, HardwareAddressIsValidatedBeforeOk)
{
    OffscreenDialogs dialogs;
    CBootpAddressDlg dialog;
    // The script runs inside DoModal below; a press of OK that fails validation leaves the dialog
    // open for the next step.
    dialogs.script("129", [&](QDialog& d) {
        auto* edit = d.findChild<QLineEdit*>("1000");
        EXPECT_EQ(d.windowTitle(), "TK_SNMP - BOOTP Server?");
        EXPECT_EQ(edit->text(), "0000BCxxxxxx");
        EXPECT_EQ(edit->selectedText(), "xxxxxx");
        click(d, "1");  // the preset is not hexadecimal: the first x is selected
        EXPECT_EQ(edit->selectedText(), "x");
        EXPECT_EQ(edit->selectionStart(), 6);
        // Eleven digits, each hexadecimal, pass the character check and fail the length check of
        // 12.
        edit->setText("0000BC12345");
        click(d, "1");
        click(d, "129");
        edit->setText("0000bc12345F");
        click(d, "1");
    });
    EXPECT_EQ(dialog.DoModal(), NVS_IDOK);
    EXPECT_EQ(dialog.hardwareAddress, "0000bc12345F");
    EXPECT_EQ(boxTexts(*dialogs.prompts),
              (std::vector<std::string>{"The hardware address can only consist of hex characters (0-9 and a-f) as "
                                        "shown on the label on the target module.",
                                        "The hardware address must be 12 characters long, as shown on the label of "
                                        "the target module."}));
    EXPECT_EQ(dialogs.help->contexts, (std::vector<std::uint32_t>{0x20081}));
}

TEST(SnmpDialogs, EnterAddressEnablesItsButtonsWithTextAndPreviewsTheModule)
{
    OffscreenDialogs dialogs;
    std::vector<std::string> routes;
    // Answers in place of a real module: 3 is a failure, and 0 comes with the lines that describe
    // the module. The dialog calls it when button 1006 is pressed; routes shows one call for each
    // press and none for typing or OK.
    CEnterAddressDlg dialog({}, [&](const std::string& route, std::vector<std::string>& lines) {
        routes.push_back(route);
        if (route == "bad")
            return 3u;
        // Four lines come back but the list below holds two, starting with the vendor: the first
        // two are not shown.
        lines = {"B/C", "", "Vendor: Tessmark", "Series: B"};
        return 0u;
    });
    dialogs.script("134", [&](QDialog& d) {
        auto* combo = d.findChild<QComboBox*>("1008");
        auto* getInfo = d.findChild<QAbstractButton*>("1006");
        auto* ok = d.findChild<QAbstractButton*>("1");
        auto* list = d.findChild<QListWidget*>("1007");
        EXPECT_EQ(combo->currentText(), "");
        EXPECT_FALSE(getInfo->isEnabled());
        EXPECT_FALSE(ok->isEnabled());
        combo->setEditText("bad");
        EXPECT_TRUE(getInfo->isEnabled());
        EXPECT_TRUE(ok->isEnabled());
        getInfo->click();
        ASSERT_EQ(list->count(), 1);
        EXPECT_EQ(list->item(0)->text(), "<Error acquiring device info>");
        combo->setEditText("10.0.0.9");
        getInfo->click();
        ASSERT_EQ(list->count(), 2);
        EXPECT_EQ(list->item(0)->text(), "Vendor: Tessmark");
        click(d, "1005");
        ok->click();
    });
    EXPECT_EQ(dialog.DoModal(), NVS_IDOK);
    EXPECT_EQ(dialog.address, "10.0.0.9");
    EXPECT_EQ(routes, (std::vector<std::string>{"bad", "10.0.0.9"}));
    EXPECT_EQ(dialogs.help->contexts, (std::vector<std::uint32_t>{0x20084}));
}

TEST(SnmpDialogs, SelectInterfaceTakesTheDoubleClickedEntry)
{
    OffscreenDialogs dialogs;
    // Of the five addresses the list shows four; the first is both the preset result and the
    // selected row.
    CSelectInterfaceDlg dialog({"10.0.0.1", "192.168.7.2", "172.16.0.3", "10.9.9.9", "10.8.8.8"});
    EXPECT_EQ(dialog.address, "10.0.0.1");
    dialogs.script("135", [](QDialog& d) {
        auto* list = d.findChild<QListWidget*>("1009");
        EXPECT_EQ(list->count(), 4);
        EXPECT_EQ(list->currentRow(), 0);
        list->setCurrentRow(1);
        // Emitted directly in place of a mouse event. The row is made current first, as a real
        // double click would do, and the dialog must accept without OK being pressed.
        emit list->itemDoubleClicked(list->item(1));
    });
    EXPECT_EQ(dialog.DoModal(), NVS_IDOK);
    EXPECT_EQ(dialog.address, "192.168.7.2");
}

TEST(SnmpDialogs, TheBootpServerDialogEndsWithTheServersResultOrCancelled)
{
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "answered" : "cancelled");
        OffscreenDialogs dialogs;
        // A module that needs an address sends the BOOTP request that lets the server finish. One
        // that has an address stays quiet, so the dialog stays open until the script cancels it.
        snmpmodule::ModuleConfig config{.needsAddress = answered};
        // Declared before the module and the server, so it is destroyed after them and the port
        // number stays reserved throughout.
        const snmp::testing::ReservedUdpPort reserved;
        const std::uint16_t port = reserved.port();
        config.bootpServerPort = port;
        snmpmodule::SnmpModule module(config);
        snmp::BootpSettings settings;
        settings.serverPort = port;
        // The reply has to reach the port where the module listens, and at the loopback address in
        // place of a broadcast.
        settings.clientPort = module.bootpClientPort();
        settings.broadcast.s_addr = htonl(INADDR_LOOPBACK);
        snmp::BootpServer server;
        CBootpServerDlg dialog(server, settings, "127.0.0.1", "0000BC123456");
        dialogs.script("130", answered ? kWait : [](QDialog& d) {
            EXPECT_EQ(d.findChild<QLabel*>("1001")->text(), "0000BC123456");
            EXPECT_EQ(d.findChild<QLabel*>("1002")->text(), "127.0.0.1");
            click(d, "2");
        });
        EXPECT_EQ(dialog.DoModal(), answered ? NVS_IDOK : NVS_IDCANCEL);
        EXPECT_EQ(dialog.result, answered ? 0 : -11);
        // The module counts the reply when it has read it, which may be after the dialog ended.
        if (answered) {
            EXPECT_TRUE(module.waitFor([](const auto& r) { return r.bootpReplies == 1; }, std::chrono::seconds(10)));
        }
        EXPECT_EQ(module.record().bootpReplies, answered ? 1 : 0);
        // The server is stopped: its port is free again.
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        // Without SO_REUSEADDR this bind fails while another UDP socket holds the port. The server
        // object still exists here, so the port must have been released when the dialog ended; the
        // TCP socket of the reservation does not conflict.
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        ::close(fd);
    }
}

// --- The driver asking through them -------------------------------------------------------

TEST(SnmpDriverDialogs, AModuleWithoutAnAddressGetsOneByBootpAndIsIdentified)
{
    OffscreenDialogs dialogs;
    Rig rig({.needsAddress = true});
    // Both scripts must be queued before identify, which opens the dialogs from inside the call.
    // The first dialog asks for the hardware address; the second shows the running server and
    // closes by itself once the module is answered.
    dialogs.script("129", typeHardwareAddress("0000BC123456"));
    dialogs.script("130", kWait);
    InfoLists lists;
    ASSERT_EQ(rig.identify(lists), 0u);
    EXPECT_EQ(dialogs.asked, (std::vector<std::string>{"129", "130"}));
    EXPECT_EQ(rig.module->record().bootpReplies, 1);
    EXPECT_EQ(lists.moreInfo()[0], "B/C");
    EXPECT_TRUE(rig.host.boxes.empty());
}

TEST(SnmpDriverDialogs, AModuleThatLostItsAddressAgainGetsItWithoutDialogs)
{
    OffscreenDialogs dialogs;
    Rig rig({.needsAddress = true});
    dialogs.script("129", typeHardwareAddress("0000BC123456"));
    dialogs.script("130", kWait);
    InfoLists lists;
    ASSERT_EQ(rig.identify(lists), 0u);
    // Restarted without its address: the driver answers its BOOTP request by itself.
    snmpmodule::ModuleConfig config{.needsAddress = true};
    // The new module takes over the old one's ports, because the driver goes on using them. They
    // are read before the reset below, while the old module still exists.
    config.snmpPort = rig.module->snmpPort();
    config.bootpClientPort = rig.module->bootpClientPort();
    config.tftpServerPort = rig.ports.tftp.port();
    config.bootpServerPort = rig.ports.bootp.port();
    // Destroyed first, since the new module could not bind ports that the old one still holds; a
    // plain assignment would build the new one too early.
    rig.module.reset();
    rig.module = std::make_unique<snmpmodule::SnmpModule>(config);
    InfoLists again;
    ASSERT_EQ(rig.identify(again), 0u);
    EXPECT_EQ(dialogs.asked, (std::vector<std::string>{"129", "130"}));
    // Counted by the new module alone, so 1 is the reply of the second round.
    EXPECT_EQ(rig.module->record().bootpReplies, 1);
    EXPECT_TRUE(rig.host.boxes.empty());
}

TEST(SnmpDriverDialogs, CancellingTheBootpServerReportsIt)
{
    struct Case {
        const char* name;
        Drive bootpAddress;
        bool portTaken;
        std::uint32_t box;
        std::string detail;
    };
    // The last two rows type a hardware address other than the one used where a module gets its
    // answer, so that the server does not end the dialog by answering. Each row must end in its
    // own box and event text, while identify returns 3 for all of them.
    const Case cases[] = {
        {"address dialog cancelled", [](QDialog& d) { click(d, "2"); }, false, kHostNotFound,
         "Host '127.0.0.1' did not respond to SNMP request."},
        {"server dialog cancelled", typeHardwareAddress("0000BC999999"), false, kBootpCancelled,
         "User cancelled BOOTP server."},
        {"server port taken", typeHardwareAddress("0000BC999999"), true, kBootpSocket, "Error binding to BOOTP socket."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OffscreenDialogs dialogs;
        Rig rig({.needsAddress = true});
        const int taken = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (c.portTaken) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_port = htons(rig.ports.bootp.port());
            // The bind comes before identify, so the driver's server finds the port in use. The
            // reservation does not stand in the way: it holds the TCP port.
            ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        }
        dialogs.script("129", c.bootpAddress);
        // With the port taken the server fails and the dialog closes without a button; otherwise
        // it waits for Cancel.
        dialogs.script("130", c.portTaken ? kWait : [](QDialog& d) { click(d, "2"); });
        InfoLists lists;
        EXPECT_EQ(rig.identify(lists), 3u);
        EXPECT_EQ(rig.host.boxIds(), (std::vector<std::uint32_t>{c.box}));
        EXPECT_EQ(rig.host.lastEvent(), c.detail);
        ::close(taken);
    }
}

TEST(SnmpDriverDialogs, BurnAddressIsAskedWhileTheReworkCountLasts)
{
    OffscreenDialogs dialogs;
    // The count says for how many more updates the driver asks for an address to burn: 2 here, for
    // three updates.
    Rig rig({}, [] { testing::writeProfile("ReWork", "BurnEthernetAddress", 2); });
    acceptInterfaceChoice(dialogs, 3);
    InfoLists lists;
    ASSERT_EQ(rig.identify(lists), 0u);
    const std::string script = "[Device]\nNumberUpdates=3\n[Update1]\n[Update2]\n[Update3]\n";
    ASSERT_EQ(rig.program(rig.script(script)), 0u);
    const auto image = rig.image(testing::randomBytes(300));
    std::vector<std::optional<snmpmodule::Bytes>> burnt;
    std::vector<std::uint32_t> counts;
    // The third round has no address and no script: a dialog asked for there would be cancelled
    // and raise the count at the end to 3. The list type is spelled out because strings and
    // nullptr do not deduce to one type.
    for (const char* address : std::initializer_list<const char*>{"0000BC0000A1", "0000BC0000A2", nullptr}) {
        if (address)
            dialogs.script("129", [&, address](QDialog& d) {
                EXPECT_EQ(d.windowTitle(), "Burn Hardware Address");
                typeHardwareAddress(address)(d);
            });
        // Each update starts on a fresh module.
        rig.module = std::make_unique<snmpmodule::SnmpModule>([&] {
            snmpmodule::ModuleConfig config;
            config.tftpServerPort = rig.ports.tftp.port();
            config.bootpServerPort = rig.ports.bootp.port();
            config.snmpPort = rig.module->snmpPort();
            // This lambda is evaluated before make_unique builds the module, so the old one has
            // given up its ports by then; its SNMP port has to be read first.
            rig.module.reset();
            return config;
        }());
        ASSERT_EQ(rig.update(image, 300), 0u);
        ASSERT_EQ(rig.transferAll(300), 0u);
        burnt.push_back(rig.module->record().hardwareAddress);
        counts.push_back(profileInt("ReWork", "BurnEthernetAddress", 99));
    }
    EXPECT_EQ(counts, (std::vector<std::uint32_t>{1, 0, 0}));
    EXPECT_EQ(burnt[0], (snmpmodule::Bytes{0x00, 0x00, 0xBC, 0x00, 0x00, 0xA1}));
    EXPECT_EQ(burnt[1], (snmpmodule::Bytes{0x00, 0x00, 0xBC, 0x00, 0x00, 0xA2}));
    EXPECT_FALSE(burnt[2]);
    const auto asked = dialogs.asked;
    // Only 129 is counted, because interface choices appear in asked as well on a computer with
    // several addresses.
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "129"), 2);
}

TEST(SnmpDriverDialogs, ASetRepairedWithoutTheBurnAddressFailsTheUpdate)
{
    OffscreenDialogs dialogs;
    // The module answers that it has no such variable as the hardware address, so the driver's set
    // is sent again without it.
    Rig rig({.noSuchName = {oid::HardwareAddress}}, [] { testing::writeProfile("ReWork", "BurnEthernetAddress", 1); });
    dialogs.script("129", typeHardwareAddress("0000BC0000A1"));
    acceptInterfaceChoice(dialogs, 1);
    InfoLists lists;
    ASSERT_EQ(rig.identify(lists), 0u);
    ASSERT_EQ(rig.program(rig.script("[Device]\n[Update1]\n")), 0u);
    EXPECT_EQ(rig.update(rig.image(testing::randomBytes(300)), 300), 3u);
    EXPECT_EQ(rig.host.boxIds(), (std::vector<std::uint32_t>{kNoFirstTftpRequest}));
    EXPECT_TRUE(rig.module->record().commands.empty());
}

TEST(SnmpDriverDialogs, DialogsAskedFromTheRunThreadAppearOnTheGuiThread)
{
    OffscreenDialogs dialogs;
    Rig rig({.needsAddress = true, .bootpAfterBurn = true});
    dialogs.script("134", [](QDialog& d) {
        d.findChild<QComboBox*>("1008")->setEditText("127.0.0.1");
        click(d, "1");
    });
    dialogs.script("129", typeHardwareAddress("0000BC123456"));
    dialogs.script("130", kWait);  // identification
    dialogs.script("135", [](QDialog& d) { click(d, "1"); });
    dialogs.script("130", kWait);  // the module asks again after burning
    // Fatal gtest macros cannot be used in a lambda that returns a value, so each failing step
    // returns its own number, 1 to 5, and 0 means that all went well.
    const std::uint32_t result = onRunThread([&] {
        std::vector<char> entry(NVS_ADDRESS_PATH_SIZE, '\0');
        char* list[] = {entry.data()};
        std::int32_t count = 1;
        std::uint8_t manual = 1;
        if (NVS_Address(list, &count, &manual) != 0 || std::string(entry.data()) != "127.0.0.1" || manual != 0)
            return 1u;
        InfoLists lists;
        if (rig.identify(lists) != 0)
            return 2u;
        if (rig.program(rig.script("[Device]\n[Update1]\nLastTransferDelay=1\n")) != 0)
            return 3u;
        if (rig.update(rig.image(testing::randomBytes(1500)), 1500) != 0)
            return 4u;
        return rig.transferAll(1500) != 0 ? 5u : 0u;
    });
    EXPECT_EQ(result, 0u);
    std::vector<std::string> expected{"134", "129", "130", "135", "130"};
    if (snmp::AddressChoices(in_addr{htonl(INADDR_LOOPBACK)}).size() < 2)
        expected.erase(expected.begin() + 3);  // one address: nothing to choose
    EXPECT_EQ(dialogs.asked, expected);
    // Every dialog ran on the GUI thread although each was asked for by the run thread.
    EXPECT_EQ(dialogs.onGuiThread, std::vector<bool>(dialogs.asked.size(), true));
    EXPECT_EQ(rig.module->record().bootpReplies, 2);
    EXPECT_TRUE(rig.host.boxes.empty());
}

}  // namespace
}  // namespace kv::snmpdrv
