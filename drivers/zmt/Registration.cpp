/*
 * Both entry points give the same registration record to the shared driver helpers and supply a
 * callback that turns the system's error text into a modal box with an OK button.
 */
#include "drivers/zmt/Registration.h"

#include "drivers/common/DialogHost.h"
#include "drivers/common/DriverRegistration.h"
#include "drivers/zmt/InstanceData.h"
#include "drivers/zmt/ZmtStrings.h"

#include <QMessageBox>

namespace kv::zmt {

namespace {

const drivers::DriverRegistration kRegistration{"Software\\Tessmark\\TK_ZMT", "TK_ZMT.reg", false, true};

void showBox(const std::string& text, const char* caption, QMessageBox::Icon icon)
{
    drivers::runDialog("box", [&] {
        QMessageBox box(icon, QString::fromUtf8(caption), QString::fromStdString(text), QMessageBox::Ok);
        return box.exec() == QMessageBox::Ok ? 1 : 2;
    });
}

}  // namespace

void registerServer()
{
    drivers::registerDriver(kRegistration, driverFolder(), [](const std::string& systemError) {
        showBox(systemError, "TK_ZMT", QMessageBox::NoIcon);
    });
}

void unregisterServer()
{
    drivers::unregisterDriver(kRegistration, [](const std::string& systemError) {
        // The system text becomes the argument of message 150 under a warning icon, whereas
        // registration shows the bare text without one.
        showBox(message(150, {systemError}), kCaption, QMessageBox::Warning);
    });
}

}  // namespace kv::zmt
