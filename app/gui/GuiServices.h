// What the wizard, its pages and the view share besides the engine: the prompt service
// through which every box and dialog is shown, the help service, the application log and
// the current recent list.
#pragma once

#include "app/gui/GuiStrings.h"
#include "app/gui/RecentStringList.h"

#include "platform/ui/PromptService.h"

namespace kv::ui {
class DialogPrompter;
}

#include <cstdint>
#include <functional>
#include <string>

namespace kv::app::gui {

// Message-box styles.
inline constexpr unsigned kBoxOk = 0x0, kBoxOkCancel = 0x1, kBoxYesNo = 0x4, kBoxDefault2 = 0x100;
inline constexpr int kAnswerOk = 1, kAnswerCancel = 2, kAnswerYes = 6, kAnswerNo = 7;

struct GuiServices {
    kv::ui::PromptService& prompts;
    // The program's own dialogs (kv::ui::DialogPrompter of platform/ui).
    kv::ui::DialogPrompter* dialogs;
    // Opens a help file (empty: the application's) at a context (0: its topics).
    std::function<void(std::uint32_t context, const std::string& file)> help;
    // An event line of the application log.
    std::function<void(std::uint32_t code, int status, const std::string& text)> log;
    RecentLists& recent;
    bool internalMode = false;

    // A box with the application title as caption; answers the button id.
    int box(std::string_view text, unsigned style, std::uint32_t helpContext = 0) const;
    // A warning box of a numbered string, with its help context.
    int warning(const NumberedString& string) const;
    // A failure line of the application log (event code 0, status 2).
    void logError(const std::string& text) const { log(0, 2, text); }
};

}  // namespace kv::app::gui
