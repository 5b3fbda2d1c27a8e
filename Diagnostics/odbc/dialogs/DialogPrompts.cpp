/*
 * Passes dialogs and message boxes to the process's prompt services, and shows nothing where a
 * service is absent.
 */
#include "Diagnostics/odbc/dialogs/DialogPrompts.h"

#include "platform/ui/ProcessPrompts.h"

namespace kv::odbc::dialogs {

kv::ui::DialogPrompter* ProcessDialogs()
{
    return kv::ui::processDialogPrompter().get();
}

int RunModal(QDialog& dialog)
{
    const auto dialogs = kv::ui::processDialogPrompter();
    // DSNSheet::DoModal turns this 0 into kIdCancel.
    return dialogs ? dialogs->exec(dialog) : 0;
}

void ShowMessage(const std::u16string& text, const std::u16string& caption)
{
    if (const auto boxes = kv::ui::processPromptService()) {
        kv::ui::MessageBoxRequest box;
        box.text = text;
        box.caption = caption;
        boxes->show(box);
    }
}

}  // namespace kv::odbc::dialogs
