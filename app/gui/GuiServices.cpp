/*
 * Turns a text, a style and a help context into one request for the prompt service and returns the
 * service's answer.
 */
#include "app/gui/GuiServices.h"

#include "app/UpdateEngine.h"

#include "platform/text/Utf.h"

namespace kv::app::gui {

int GuiServices::box(std::string_view text, unsigned style, std::uint32_t helpContext) const
{
    kv::ui::MessageBoxRequest request;
    request.text = kv::text::utf8ToUtf16(text);
    request.caption = kv::text::utf8ToUtf16(kAppTitle);
    request.style = style;
    request.helpContext = helpContext;
    // Context 0, or an empty help function, leaves the box without a Help button.
    if (helpContext != 0 && help) {
        request.style |= 0x4000;  // MB_HELP
        request.onHelp = [this](DWORD context) { help(context, {}); };
    }
    return prompts.show(request);
}

int GuiServices::warning(const NumberedString& string) const
{
    return box(string.text, kIconWarning, string.id);
}

}  // namespace kv::app::gui
