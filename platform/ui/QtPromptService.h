// The prompt service of GUI processes: a QMessageBox on the GUI thread. A box asked from
// another thread (an update run) is shown there through the GUI thread's dispatcher, and
// the asking thread waits for the answer; the GUI thread keeps its event loop running
// meanwhile. Help shows the box's help and keeps the box open.
#pragma once

#include "platform/ui/DialogPrompter.h"
#include "platform/ui/PromptService.h"

#include "platform/com/Dispatcher.h"

#include <memory>

namespace kv::ui {

class QtPromptService : public PromptService, public DialogPrompter {
public:
    // `gui` runs calls on the GUI thread (a kv::com::QtDispatcher made there).
    explicit QtPromptService(std::shared_ptr<kv::com::Dispatcher> gui) : gui_(std::move(gui)) {}
    int show(const MessageBoxRequest& request) override;
    // Call on the GUI thread.
    int exec(QDialog& dialog) override;

private:
    std::shared_ptr<kv::com::Dispatcher> gui_;
};

// The prompt service of this process when it is a Qt GUI program (a QApplication exists),
// showing its boxes on the application's thread; null in other processes.
std::shared_ptr<PromptService> guiPromptService();

}  // namespace kv::ui
