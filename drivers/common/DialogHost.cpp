/*
 * Passes each driver dialog to the one installed host and returns the button that ended it. The
 * hosts differ in whether they run the show function, and cancel is the answer wherever no button
 * was obtained.
 */
#include "drivers/common/DialogHost.h"

#include "drivers/common/NvsDriver.h"

#include <atomic>

namespace kv::drivers {

namespace {
std::atomic<DialogHost*> installed{nullptr};
}

int GuiThreadDialogHost::run(std::string_view, const std::function<int()>& show)
{
    int button = NVS_IDCANCEL;
    const HRESULT hr = gui_.call([&] {
        button = show();
        return S_OK;
    });
    return SUCCEEDED(hr) ? button : NVS_IDCANCEL;
}

void ScriptedDialogHost::answer(std::string dialog, int button)
{
    std::lock_guard lock(mutex_);
    answers_.emplace_back(std::move(dialog), button);
}

int ScriptedDialogHost::run(std::string_view dialog, const std::function<int()>&)
{
    std::lock_guard lock(mutex_);
    asked_.emplace_back(dialog);
    for (auto it = answers_.begin(); it != answers_.end(); ++it) {
        if (it->first == dialog) {
            // The button is copied out before erase invalidates the iterator. Each answer serves
            // once, so two answers for one dialog come out in the order they were added.
            const int button = it->second;
            answers_.erase(it);
            return button;
        }
    }
    return NVS_IDCANCEL;
}

std::vector<std::string> ScriptedDialogHost::asked() const
{
    std::lock_guard lock(mutex_);
    return asked_;
}

void setDialogHost(DialogHost* host)
{
    installed = host;
}

bool hasDialogHost()
{
    return installed != nullptr;
}

int runDialog(std::string_view dialog, const std::function<int()>& show)
{
    // Read once, so the null test and the call use the same pointer.
    DialogHost* host = installed;
    return host ? host->run(dialog, show) : NVS_IDCANCEL;
}

}  // namespace kv::drivers
