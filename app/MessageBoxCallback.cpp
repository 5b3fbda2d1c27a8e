/*
 * Gives the control's message boxes an answer. MsgBox converts the strings to UTF-8 and offers the
 * box to shown_ first; if that is empty or returns no value, the prompt goes to suppressed_ and
 * defaultButton works out the answer from the style bits alone. Each path that returns S_OK has
 * set *Retval.
 */
#include "app/MessageBoxCallback.h"

#include "platform/com/Bstr.h"

#include <vector>

namespace kv::app {

LONG defaultButton(LONG style)
{
    static const std::vector<LONG> buttons[] = {
        {IDOK},                        // MB_OK
        {IDOK, IDCANCEL},              // MB_OKCANCEL
        {IDABORT, IDRETRY, IDIGNORE},  // MB_ABORTRETRYIGNORE
        {IDYES, IDNO, IDCANCEL},       // MB_YESNOCANCEL
        {IDYES, IDNO},                 // MB_YESNO
        {IDRETRY, IDCANCEL},           // MB_RETRYCANCEL
        {IDCANCEL, IDTRYAGAIN, IDCONTINUE},  // MB_CANCELTRYCONTINUE
    };
    const LONG type = style & MB_TYPEMASK;
    // The mask lets 7 to 15 through, but the table has rows for 0 to 6 only.
    if (type > MB_CANCELTRYCONTINUE)
        return IDOK;
    const auto& row = buttons[type];
    // A default beyond the box's buttons falls back to the first, as the system does.
    const auto index = static_cast<std::size_t>((style & MB_DEFMASK) >> 8);
    // Style 0x103 gives row 3, index 1: IDNO. Style 0x204 gives index 2 in a row of two, so IDYES.
    return index < row.size() ? row[index] : row.front();
}

HRESULT CMessageBoxCallback::QueryInterface(REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    if (iid == IID_IUnknown || iid == kv::com::iidOf<IMessageBox>()) {
        *out = static_cast<IMessageBox*>(this);
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

std::string boxCaption(const std::string& title, const std::string& applicationTitle)
{
    return title == "Kelvane.KelvaneCtrl.1" ? applicationTitle : title;
}

HRESULT CMessageBoxCallback::MsgBox(BSTR Prompt, LONG Buttons, BSTR Title, BSTR HelpFile, LONG Context, LONG* Retval)
{
    if (!Retval)
        return E_POINTER;
    // A null BSTR becomes an empty string.
    auto text = [](BSTR s) {
        return kv::com::Bstr(s ? std::u16string_view(s, SysStringLen(s)) : std::u16string_view()).utf8();
    };
    kv::com::Bstr prompt(Prompt ? std::u16string_view(Prompt, SysStringLen(Prompt)) : std::u16string_view());
    if (shown_) {
        if (const auto answer = shown_({prompt.utf8(), Buttons, text(Title), text(HelpFile), Context})) {
            *Retval = *answer;
            return S_OK;
        }
    }
    if (suppressed_)
        suppressed_(prompt.utf8());
    *Retval = defaultButton(Buttons);
    return S_OK;
}

}  // namespace kv::app
