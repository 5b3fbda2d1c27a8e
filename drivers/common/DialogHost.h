// Driver dialogs are called from the host's worker thread but must run on its GUI
// thread. A driver hands each dialog to the process's dialog host and waits for the
// button that ended it. Hosts install one: the GUI host runs dialogs on the thread behind
// a dispatcher; the scripted host answers from a list without showing anything, for
// headless runs and tests. Without a host every dialog counts as cancelled. One host per
// process: this lives in a shared library that the drivers and the program all link.
#pragma once

#include "platform/com/Dispatcher.h"

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Seen by the drivers, which hide their own symbols.
#define KV_DIALOGHOST_API __attribute__((visibility("default")))

namespace kv::drivers {

class KV_DIALOGHOST_API DialogHost {
public:
    virtual ~DialogHost() = default;
    // `show` builds and runs the dialog modally and returns the button id.
    virtual int run(std::string_view dialog, const std::function<int()>& show) = 0;
};

class KV_DIALOGHOST_API GuiThreadDialogHost final : public DialogHost {
public:
    explicit GuiThreadDialogHost(com::Dispatcher& gui) : gui_(gui) {}
    int run(std::string_view dialog, const std::function<int()>& show) override;

private:
    com::Dispatcher& gui_;
};

class KV_DIALOGHOST_API ScriptedDialogHost final : public DialogHost {
public:
    // The next time `dialog` is asked, it ends with `button`; unscripted dialogs cancel.
    void answer(std::string dialog, int button);
    int run(std::string_view dialog, const std::function<int()>& show) override;
    std::vector<std::string> asked() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::pair<std::string, int>> answers_;
    std::vector<std::string> asked_;
};

KV_DIALOGHOST_API void setDialogHost(DialogHost* host);
// Whether a host is installed, so that a driver can take a choice's preselection instead
// of asking where no dialog can be shown.
KV_DIALOGHOST_API bool hasDialogHost();
// Runs the dialog through the installed host.
KV_DIALOGHOST_API int runDialog(std::string_view dialog, const std::function<int()>& show);

}  // namespace kv::drivers
