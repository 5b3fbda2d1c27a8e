// The dialog side of the prompt service in tests: each dialog is handed to the next
// scripted handler (which fills it in and returns its result) and recorded by its
// objectName; without a handler it ends rejected.
#pragma once

#include "platform/ui/DialogPrompter.h"

#include <QDialog>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kv::ui {

class ScriptedDialogPrompter : public DialogPrompter {
public:
    using Handler = std::function<int(QDialog&)>;

    void onDialog(Handler handler)
    {
        std::lock_guard lock(mutex_);
        handlers_.push_back(std::move(handler));
    }

    int exec(QDialog& dialog) override
    {
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            shown_.push_back(dialog.objectName().toStdString());
            if (!handlers_.empty()) {
                handler = std::move(handlers_.front());
                handlers_.pop_front();
            }
        }
        return handler ? handler(dialog) : QDialog::Rejected;
    }

    // The objectNames of the dialogs shown so far.
    std::vector<std::string> shown() const
    {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    mutable std::mutex mutex_;
    std::deque<Handler> handlers_;
    std::vector<std::string> shown_;
};

}  // namespace kv::ui
