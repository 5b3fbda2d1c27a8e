// The prompt service's side for the program's own modal dialogs (file and folder dialogs
// too): GUI processes run them, tests answer them from a script.
#pragma once

class QDialog;

namespace kv::ui {

class DialogPrompter {
public:
    virtual ~DialogPrompter() = default;
    // Runs the dialog modally and returns its result (0: rejected).
    virtual int exec(QDialog& dialog) = 0;
};

}  // namespace kv::ui
