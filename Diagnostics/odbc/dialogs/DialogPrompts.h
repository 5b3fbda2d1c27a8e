// The dialogs' way to the process's prompt service, kept apart from the ODBC headers (whose
// basic types clash with the COM ones that the message-box request carries).
#pragma once

#include "platform/ui/DialogPrompter.h"

#include <string>

class QDialog;

namespace kv::odbc::dialogs {

// The process's dialog prompter, or null outside a GUI program.
kv::ui::DialogPrompter* ProcessDialogs();

// Runs `dialog` through the process's dialog prompter: its result, 0 when none can run it.
int RunModal(QDialog& dialog);

// A plain box with an OK button.
void ShowMessage(const std::u16string& text, const std::u16string& caption);

}  // namespace kv::odbc::dialogs
