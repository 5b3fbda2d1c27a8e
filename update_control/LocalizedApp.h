// The control library's application object: its name, the help type and help file that
// follow the control's locale, and the control's own message boxes with a Help button.
// One instance per control library, shared by every control of the process.
#pragma once

#include "platform/com/ComTypes.h"
#include "platform/ui/PromptService.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kv::control {

// Message-box styles and answers the control uses.
inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
inline constexpr UINT MB_YESNOCANCEL = 0x3;
inline constexpr UINT MB_YESNO = 0x4;
inline constexpr UINT MB_RETRYCANCEL = 0x5;
inline constexpr UINT MB_TYPEMASK = 0xF;
inline constexpr UINT MB_ICONMASK = 0xF0;
inline constexpr UINT MB_ICONEXCLAMATION = 0x30;
inline constexpr UINT MB_HELP = 0x4000;

// The help system receives a message box's prompt identifier in this range.
inline constexpr DWORD kPromptHelpBase = 0x30000;

// The abbreviated language name of the LCID's primary language (at most three letters),
// empty when the platform has none.
std::u16string GetLanguageAbbreviation(LCID lcid);

class LocalizedApp {
public:
    // `modulePath` is the control library's file; the default help file is its path with
    // the Windows Help extension.
    explicit LocalizedApp(std::filesystem::path modulePath);

    // The application object of the library that this code is linked into.
    static LocalizedApp& instance();

    // Chooses the help file for a locale: "<title><abbreviation>.<type>" beside the library,
    // else "<title>.<type>"; FALSE and the path kept when neither exists.
    BOOL SetHelpFilePath(LCID lcid);

    // Shows one of the control's own boxes; `caption` and `helpFile` replace the
    // application's name and help file for this box only.
    int DoMessageBox(const std::u16string& text, UINT style, UINT promptId,
                     const std::optional<std::u16string>& caption = std::nullopt,
                     const std::optional<std::u16string>& helpFile = std::nullopt);

    // Pressing Help in one of those boxes: the process's help service shows it.
    void MsgBoxHelpCallback(const std::u16string& helpFile, DWORD contextId);

    std::u16string helpType() const;
    void setHelpType(std::u16string type);
    std::u16string helpFilePath() const;
    std::u16string appName() const { return appName_; }

    void setMessageBoxPresenter(std::shared_ptr<kv::ui::PromptService> presenter);
    // Where the boxes go while no presenter is installed: the control library installs the
    // GUI program's prompt service (null outside a GUI program), so that this object needs
    // no user-interface toolkit of its own.
    using PresenterSource = std::shared_ptr<kv::ui::PromptService> (*)();
    void setFallbackPresenter(PresenterSource source);

private:
    const std::filesystem::path modulePath_;
    const std::u16string appName_;
    mutable std::mutex mutex_;  // the host's thread and run threads share the object
    std::u16string helpType_ = u"HLP";
    std::u16string helpFilePath_;
    std::shared_ptr<kv::ui::PromptService> presenter_;
    PresenterSource fallbackPresenter_ = nullptr;
};

}  // namespace kv::control
