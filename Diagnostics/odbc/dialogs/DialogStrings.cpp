/*
 * Loads the dialogs' texts by number from one shared resource module and converts them for Qt.
 */
#include "Diagnostics/odbc/dialogs/DialogStrings.h"

namespace kv::odbc::dialogs {

kv::language::ResourceModule& dialogStrings()
{
    // Built on the first call.
    static kv::language::ResourceModule module(kDialogTexts);
    return module;
}

QString DialogString(std::uint32_t id)
{
    const std::u16string text = dialogStrings().loadUtf16(id);
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace kv::odbc::dialogs
