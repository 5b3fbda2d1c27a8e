/*
 * Fetches a text by number through a function exported by a library in this module's own folder; a
 * failure at any step gives an empty string.
 */
#include "Diagnostics/mux/MuxStrings.h"

#include "platform/dynlib/Library.h"

namespace kv::diagnostics::mux {

std::u16string LoadMuxString(std::uint32_t id)
{
    static const auto folder = kv::dynlib::moduleFolderOf(reinterpret_cast<const void*>(&LoadMuxString));
    kv::dynlib::Library library;
    if (!folder || !library.loadByName(*folder, "QVXDiagnosticsEn.DLL"))
        return {};
    using Load = int (*)(unsigned, char16_t*, int);
    auto load = library.symbol<Load>("LoadResourceString");
    if (!load)
        return {};
    char16_t buffer[512];
    const int n = load(id, buffer, 512);
    // The returned count sets the length, so no terminating null is needed.
    return n > 0 ? std::u16string(buffer, static_cast<std::size_t>(n)) : std::u16string();
}

}  // namespace kv::diagnostics::mux
