// The prompt service and dialog side of components that no container hands one (a
// property page, an adaptor's own dialog): those set for the process, else the GUI
// program's (null outside a GUI program). Tests set scripted ones.
#pragma once

#include "platform/ui/DialogPrompter.h"
#include "platform/ui/PromptService.h"

#include <memory>

namespace kv::ui {

void setProcessPrompts(std::shared_ptr<PromptService> boxes, std::shared_ptr<DialogPrompter> dialogs);
std::shared_ptr<PromptService> processPromptService();
std::shared_ptr<DialogPrompter> processDialogPrompter();

}  // namespace kv::ui
