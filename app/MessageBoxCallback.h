// CMessageBoxCallback: the application's IMessageBox, through which the update control's
// own message boxes reach the application. It lives exactly as long as its engine and
// counts no references. In GUI mode the box is shown (caption: the control's title, or the
// application's for the control's default title). In console mode nobody can answer a
// box: the callback answers the box's default button and writes the question it did not
// show to the application log. Title and help file come with each call; nothing
// process-wide is changed.
#pragma once

#include "update_control/KelvaneInterfaces.h"

#include <functional>
#include <optional>
#include <string>

namespace kv::app {

// Message-box styles and button ids.
inline constexpr LONG MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_ABORTRETRYIGNORE = 0x2, MB_YESNOCANCEL = 0x3,
                      MB_YESNO = 0x4, MB_RETRYCANCEL = 0x5, MB_CANCELTRYCONTINUE = 0x6;
inline constexpr LONG MB_TYPEMASK = 0xF, MB_DEFMASK = 0xF00;
inline constexpr LONG IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7,
                      IDTRYAGAIN = 10, IDCONTINUE = 11;

// One box of the control: what MsgBox received, in UTF-8.
struct BoxCall {
    std::string prompt;
    LONG buttons = 0;
    std::string title;
    std::string helpFile;
    LONG context = 0;
};

// The caption of a control's box: its title, unless that is the control's default.
std::string boxCaption(const std::string& title, const std::string& applicationTitle);

// The button a box of `style` answers when Enter is pressed.
LONG defaultButton(LONG style);

class CMessageBoxCallback final : public IMessageBox {
public:
    // Receives the prompt of every box that console mode does not show.
    using Suppressed = std::function<void(const std::string& prompt)>;
    // Shows a box in GUI mode and answers its button; empty in console mode.
    using Shown = std::function<std::optional<LONG>(const BoxCall& call)>;
    explicit CMessageBoxCallback(Suppressed suppressed, Shown shown = {})
        : suppressed_(std::move(suppressed)), shown_(std::move(shown))
    {
    }

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT MsgBox(BSTR Prompt, LONG Buttons, BSTR Title, BSTR HelpFile, LONG Context, LONG* Retval) override;

private:
    Suppressed suppressed_;
    Shown shown_;
};

}  // namespace kv::app
