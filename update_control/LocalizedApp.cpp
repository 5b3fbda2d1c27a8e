/*
 * Finds the library's own file, derives help file names from it and shows message boxes through
 * whichever presenter is available. The static instance takes its path from the dynamic loader;
 * SetHelpFilePath later swaps the default help file for one that exists on disk. A box uses the
 * installed presenter first, then the fallback source, and answers 0 when there is neither. The
 * mutex guards the help settings and presenters, and it is released before outside code runs,
 * since a Help press comes back into this object and locks it again.
 */
#include "update_control/LocalizedApp.h"

#include "update_control/ControlMessages.h"

#include "platform/fs/Fs.h"
#include "platform/text/Lcid.h"
#include "platform/text/Utf.h"
#include "platform/ui/HelpService.h"

#include <dlfcn.h>

namespace kv::control {

namespace {

// The low ten bits of an LCID are the primary language, so US English 0x0409 and UK English 0x0809
// both give 9.
constexpr unsigned kLangEnglish = 9;

std::filesystem::path thisLibraryPath()
{
    // The address of a function in this library makes dladdr report the library's file rather than
    // the host program's.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&thisLibraryPath), &info) && info.dli_fname)
        return std::filesystem::absolute(info.dli_fname);
    return {};
}

// Boxes with these buttons warn by default.
bool warnsByDefault(UINT style)
{
    switch (style & MB_TYPEMASK) {
    case MB_OK:
    case MB_OKCANCEL:
    case MB_YESNOCANCEL:
    case MB_YESNO:
        return true;
    default:
        return false;
    }
}

}  // namespace

std::u16string GetLanguageAbbreviation(LCID lcid)
{
    const std::string_view name = kv::text::abbrevLanguageName(kv::text::defaultSublanguage(lcid));
    return kv::text::utf8ToUtf16(name.substr(0, 3));
}

LocalizedApp::LocalizedApp(std::filesystem::path modulePath)
    : modulePath_(std::move(modulePath)), appName_(loadControlMessage(IDS_APP_TITLE))
{
    std::filesystem::path help = modulePath_;
    help.replace_extension(".HLP");
    helpFilePath_ = help.u16string();
}

LocalizedApp& LocalizedApp::instance()
{
    static LocalizedApp app(thisLibraryPath());
    return app;
}

BOOL LocalizedApp::SetHelpFilePath(LCID lcid)
{
    // English uses the plain title with no suffix, so it goes straight to the unsuffixed file.
    const std::u16string abbreviation =
        (lcid & 0x3FF) == kLangEnglish ? std::u16string() : GetLanguageAbbreviation(lcid);
    const std::string module = modulePath_.string();
    const auto [folder, file] = kv::fs::splitAtLastSeparator(std::string_view(module));
    // The folder is split off first, so a dot in a folder name can't be mistaken for the
    // extension.
    const std::size_t dot = file.rfind('.');
    const std::string title = dot == std::string::npos ? file : file.substr(0, dot);
    const std::string type = kv::text::utf16ToUtf8(helpType());

    auto existing = [&](const std::string& name) -> std::optional<std::filesystem::path> {
        return kv::fs::findFileNoCase(folder.empty() ? std::filesystem::path(".") : std::filesystem::path(folder),
                                      name);
    };
    std::optional<std::filesystem::path> candidate;
    if (!abbreviation.empty())
        candidate = existing(title + kv::text::utf16ToUtf8(abbreviation) + "." + type);
    if (!candidate)
        candidate = existing(title + "." + type);
    if (!candidate)
        return FALSE;
    // The lock is taken only now because helpType() above locks the same non-recursive mutex.
    std::lock_guard lock(mutex_);
    helpFilePath_ = candidate->u16string();
    return TRUE;
}

int LocalizedApp::DoMessageBox(const std::u16string& text, UINT style, UINT promptId,
                               const std::optional<std::u16string>& caption,
                               const std::optional<std::u16string>& helpFile)
{
    std::shared_ptr<kv::ui::PromptService> presenter;
    PresenterSource fallback = nullptr;
    kv::ui::MessageBoxRequest request;
    {
        // Everything shared is copied in this block, then the lock is dropped: a box can stay open
        // for long, and its Help button needs the mutex.
        std::lock_guard lock(mutex_);
        presenter = presenter_;
        fallback = fallbackPresenter_;
        request.helpContext = promptId != 0 ? kPromptHelpBase + promptId : 0;
        request.caption = caption.value_or(appName_);
        const std::u16string boxHelpFile = helpFile.value_or(helpFilePath_);
        // The help file is captured by value, so a later locale change doesn't affect a box
        // already on screen.
        request.onHelp = [this, boxHelpFile](DWORD context) { MsgBoxHelpCallback(boxHelpFile, context); };
    }
    if (!presenter && fallback != nullptr)
        presenter = fallback();  // a real box in a GUI program
    if (!presenter)
        return 0;
    // An icon chosen by the caller is kept. A plain MB_YESNO (0x4) becomes 0x34, while retry boxes
    // stay without an icon.
    if ((style & MB_ICONMASK) == 0 && warnsByDefault(style))
        style |= MB_ICONEXCLAMATION;
    request.text = text;
    request.style = style;
    request.buttonLanguage = kv::text::defaultSublanguage(kv::text::userDefaultLcid());
    return presenter->show(request);
}

void LocalizedApp::MsgBoxHelpCallback(const std::u16string& helpFile, DWORD contextId)
{
    std::u16string type;
    {
        std::lock_guard lock(mutex_);
        type = helpType_;
    }
    // Other help types are ignored without a message.
    if (type == u"HLP" || type == u"CHM")
        kv::ui::helpService()->showHelp(helpFile, contextId);
}

std::u16string LocalizedApp::helpType() const
{
    std::lock_guard lock(mutex_);
    return helpType_;
}

void LocalizedApp::setHelpType(std::u16string type)
{
    std::lock_guard lock(mutex_);
    helpType_ = std::move(type);
}

std::u16string LocalizedApp::helpFilePath() const
{
    std::lock_guard lock(mutex_);
    return helpFilePath_;
}

void LocalizedApp::setMessageBoxPresenter(std::shared_ptr<kv::ui::PromptService> presenter)
{
    std::lock_guard lock(mutex_);
    presenter_ = std::move(presenter);
}

void LocalizedApp::setFallbackPresenter(PresenterSource source)
{
    std::lock_guard lock(mutex_);
    fallbackPresenter_ = source;
}

}  // namespace kv::control
