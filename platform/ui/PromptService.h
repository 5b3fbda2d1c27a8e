// The prompt service: every modal message box goes through it, so that GUI processes show
// real boxes and tests answer them from a script.
#pragma once

#include "platform/com/ComTypes.h"

#include <functional>
#include <string>

namespace kv::ui {

// One box: its text, caption and message-box style (buttons, icon, default button, Help).
struct MessageBoxRequest {
    std::u16string text;
    std::u16string caption;
    UINT style = 0;
    DWORD helpContext = 0;
    LCID buttonLanguage = 0;             // the language of the button labels
    std::function<void(DWORD)> onHelp;  // what pressing Help does, with the box's context
};

// Shows a modal box and returns the button pressed (1 OK, 2 Cancel, 3 Abort, 4 Retry,
// 5 Ignore, 6 Yes, 7 No), 0 when it could not be shown.
class PromptService {
public:
    virtual ~PromptService() = default;
    virtual int show(const MessageBoxRequest& request) = 0;
};

}  // namespace kv::ui
