// The logs dialog (124): the computers whose ObDiag logs a reader shows, kept in the
// adaptor's reader settings text; and the add-computer dialog (125) it asks for a new
// computer. Both run through the dialog side of the prompt service.
#pragma once

#include "platform/ui/DialogPrompter.h"

#include <string>
#include <string_view>
#include <vector>

class QDialog;
class QWidget;

namespace kv::diagnostics::native {

// The computers of a reader settings text: each entry without its quotes and without the
// log after the first backslash; "localhost" when the text names none or does not parse.
std::vector<std::u16string> computersOfSettings(std::u16string_view text);

// The reader settings text of the computers, each with the log ObDiag: "<Logs>", one line
// "    <Log>"computer\ObDiag"</Log>" per computer (XML-escaped), "</Logs>", each line
// ending with CR LF.
std::u16string readerSettingsText(const std::vector<std::u16string>& computers);

class CAddComputerDialog {
public:
    static constexpr const char* kDialogId = "125";
    // 1 OK, 2 Cancel.
    int DoModal(kv::ui::DialogPrompter& dialogs, QWidget* parent);
    std::u16string computer;
    std::u16string log;
};

class CLogsDialog {
public:
    static constexpr const char* kDialogId = "124";
    explicit CLogsDialog(std::u16string settings) : settings_(std::move(settings)) {}
    // 1 OK (settings() holds the new text), 2 Cancel.
    int DoModal(kv::ui::DialogPrompter& dialogs, QWidget* parent);
    const std::u16string& settings() const { return settings_; }

private:
    std::u16string settings_;
};

}  // namespace kv::diagnostics::native
