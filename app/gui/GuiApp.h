// GUI mode of Kelvane (started without arguments): the main window maximised, the update
// control on the view, the wizard. Returns the process's exit code.
#pragma once

#include "app/gui/OrmundView.h"

#include "drivers/common/DialogHost.h"
#include "platform/com/Dispatcher.h"

#include <memory>

namespace kv::app::gui {

// The update control of the view, created on this (the GUI) thread, sited and advised so
// that its events reach the view. Null when it cannot be created.
kv::com::ComPtr<IDispatch> createViewControl(COrmundView& view, std::shared_ptr<kv::com::Dispatcher> gui);

// The drivers' dialogs run on the GUI thread behind `gui` while this lives.
class DriverDialogs {
public:
    explicit DriverDialogs(kv::com::Dispatcher& gui) : host_(gui) { kv::drivers::setDialogHost(&host_); }
    ~DriverDialogs() { kv::drivers::setDialogHost(nullptr); }
    DriverDialogs(const DriverDialogs&) = delete;
    DriverDialogs& operator=(const DriverDialogs&) = delete;

private:
    kv::drivers::GuiThreadDialogHost host_;
};

// Shows a help file at a context: the application's own help file unless `file` names one.
// A file that is not there is reported in a box through `prompts`.
using HelpFunction = std::function<void(std::uint32_t context, const std::string& file)>;
HelpFunction applicationHelp(kv::ui::PromptService& prompts);

// Needs a QApplication. `diagnostics`: the audit messages, when the package is installed.
int RunGui(DiagnosticsSink diagnostics);

}  // namespace kv::app::gui
