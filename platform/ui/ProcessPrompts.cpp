/*
 * Keeps the message-box service and the dialog prompter set for the process, and falls back to the
 * GUI program's service for whichever is null. One mutex guards both, so they are replaced as a
 * pair; the fallback is looked up after the lock is released.
 */
#include "platform/ui/ProcessPrompts.h"

#include "platform/ui/QtPromptService.h"

#include <mutex>

namespace kv::ui {

namespace {

std::mutex promptsMutex;
std::shared_ptr<PromptService> boxesSet;
std::shared_ptr<DialogPrompter> dialogsSet;

}  // namespace

void setProcessPrompts(std::shared_ptr<PromptService> boxes, std::shared_ptr<DialogPrompter> dialogs)
{
    std::lock_guard lock(promptsMutex);
    boxesSet = std::move(boxes);
    dialogsSet = std::move(dialogs);
}

std::shared_ptr<PromptService> processPromptService()
{
    {
        std::lock_guard lock(promptsMutex);
        if (boxesSet)
            return boxesSet;
    }
    return guiPromptService();
}

std::shared_ptr<DialogPrompter> processDialogPrompter()
{
    {
        std::lock_guard lock(promptsMutex);
        if (dialogsSet)
            return dialogsSet;
    }
    // Null when there is no GUI service or when it does not also implement DialogPrompter.
    return std::dynamic_pointer_cast<DialogPrompter>(guiPromptService());
}

}  // namespace kv::ui
